// A field of a packed record as a plain value: the test macros take their
// arguments by reference, which a misaligned packed field cannot give.
#pragma once

template <class T> T Val(T value) {
    return value;
}
