// A driver never throws into its caller. Each entry point of a stand-in (exported function,
// interface method, callback from another library's threads) that can reach an allocation is a
// function-try-block whose handler answers the platform's out-of-memory code:
//
//   HRESULT Device::CreateThing(UINT size, IThing** ppThing) try {
//       ...
//   } WIN_STANDIN_CATCH_OUT_OF_MEMORY(E_OUTOFMEMORY)
//
// The answer may be an expression that also fills an out-parameter (an errcode_ret) before it is
// returned; void() in a function without a result. The handler costs nothing while memory is there.
#pragma once

#include <new>

#define WIN_STANDIN_CATCH_OUT_OF_MEMORY(...) \
    catch (const std::bad_alloc&) {          \
        return __VA_ARGS__;                  \
    }
