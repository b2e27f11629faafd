/* Test controls of the kvb32m stand-in: failure injection, hidden entry points, thread-trace
 * fake settings and bookkeeping counts. Exported by kvb32m.so; for tests only. */
#ifndef KVB_TEST_CONTROL_H
#define KVB_TEST_CONTROL_H

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Forget every injected failure and hidden entry point; thread-trace settings back to defaults. */
void kvbTestReset(void);

/* The entry point `name` answers `status` (and no object) on `count` calls, after letting
 * `skip` calls through. A count of 0 keeps failing until reset. */
void kvbTestFailCall(const char* name, cl_int status, cl_uint skip, cl_uint count);

/* clGetExtensionFunctionAddressForPlatform answers NULL for `name` from now on. */
void kvbTestHideEntryPoint(const char* name);

/* Thread-trace fake: number of shader engines reported (default 2), and the bytes each engine
 * records between BEGIN and END (default 256 for every engine, capped at its buffer size). */
void kvbTestSetThreadTraceEngines(cl_uint engines);
void kvbTestSetThreadTraceRecordedSizes(const cl_uint* sizes, cl_uint count);

/* Byte `i` that engine `engine` records at offset `i`: what tests compare dump files with. */
cl_uchar kvbTestThreadTraceByte(cl_uint engine, cl_uint i);

/* Bookkeeping: memory objects of the registry the caller still holds (objects PoCL frees later on
   its own threads are not counted), memory blocks alive, contexts and trace objects. */
cl_uint kvbTestRegisteredMemObjects(void);
cl_uint kvbTestLiveBlocks(void);
cl_uint kvbTestLiveContexts(void);
cl_uint kvbTestLiveThreadTraces(void);

/* Calls of clFlush and clFinish by the application since the last reset (the stand-in's own
 * waits are not counted). */
cl_uint kvbTestFlushCalls(void);
cl_uint kvbTestFinishCalls(void);

#ifdef __cplusplus
}
#endif

#endif
