// Thread objects: the base of an application's background activity.
//
// A derived class supplies Run (and may replace Init and Terminate); the owner calls
// Start, and to end the activity RequestStop then WaitForStop. Run polls
// StopRequested and returns once it is true. Init, Run and Terminate run on a thread
// of their own; Terminate runs only when Init succeeded. Destroying the object asks a
// running work item to stop and waits for it to end; a derived class whose Run uses
// its own members should stop it in its own destructor (RequestStop, WaitForStop),
// since those members are gone by the time the base destructor waits.
#pragma once

#include "vxr/platform.h"

namespace vxr {

class VXRThreadObj;

class VXR_CORE_API VXRThread {
public:
    VXRThread();
    virtual ~VXRThread();

    // Starts the work item. False when one is already running or the thread cannot
    // be created.
    virtual bool Start();
    // Asks a running work item to stop; true in every case.
    virtual bool RequestStop();
    // Waits until a requested stop has completed (the work item has ended); returns
    // at once when no stop is pending. False when called from the work item itself.
    virtual bool WaitForStop();
    // True while a stop request is pending.
    virtual bool StopRequested();

    // The work itself.
    virtual void Run() = 0;
    // Called before Run; when it answers false neither Run nor Terminate is called.
    virtual bool Init();
    // Called after Run; its answer is not used.
    virtual bool Terminate();

private:
    VXRThread(const VXRThread&) = delete;
    VXRThread& operator=(const VXRThread&) = delete;

    VXRThreadObj* m_pThread;
};

// Ends the calling work item; on this system a work item ends by returning from Run,
// so this does nothing.
VXR_CORE_API void ExitThread();

}  // namespace vxr
