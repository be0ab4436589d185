// The mark of a function that leaves the library. Everything is built hidden
// (-fvisibility=hidden), so only marked functions are visible; the version script then keeps
// exactly the names a host calls.
#pragma once

#define PIXCOMP_EXPORT __attribute__((visibility("default")))
