// Sets the x87 unit's precision control for a scope, as a caller of the
// modules may leave it (24 bits is what some Windows hosts set). Where there
// is no x87 unit it does nothing.
#pragma once

#include <cstdint>

#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
#define QV70_HAS_X87 1
#endif

class X87Precision {
  public:
    // bits 24, 53 or 64; 0 leaves the control word as it is.
    explicit X87Precision(int bits) : saved_(Read()) {
        if (bits == 0) return;
        const uint16_t field = bits == 24 ? 0x000 : bits == 53 ? 0x200 : 0x300;
        Write(static_cast<uint16_t>((saved_ & ~0x300) | field));
    }
    ~X87Precision() { Write(saved_); }
    X87Precision(const X87Precision&) = delete;
    X87Precision& operator=(const X87Precision&) = delete;

    // The precision in force: 24, 53 or 64 bits (0 without an x87 unit).
    static int Bits() {
#ifdef QV70_HAS_X87
        const uint16_t field = Read() & 0x300;
        return field == 0x000 ? 24 : field == 0x200 ? 53 : 64;
#else
        return 0;
#endif
    }

  private:
    static uint16_t Read() {
        uint16_t control = 0;
#ifdef QV70_HAS_X87
        __asm__ volatile("fnstcw %0" : "=m"(control));
#endif
        return control;
    }
    static void Write(uint16_t control) {
#ifdef QV70_HAS_X87
        __asm__ volatile("fldcw %0" : : "m"(control));
#else
        (void)control;
#endif
    }
    uint16_t saved_;
};
