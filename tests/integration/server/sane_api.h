// The few types and calls of the SANE C API (standard version 1) that the
// eSCL client test uses, declared from the public standard.
#pragma once

extern "C" {

typedef int SANE_Int;
typedef int SANE_Word;
typedef SANE_Word SANE_Bool;
// A 16.16 fixed-point number: the upper 16 bits hold the whole part and the lower 16 the fraction.
typedef SANE_Word SANE_Fixed;
typedef unsigned char SANE_Byte;
typedef char SANE_Char;
typedef const char* SANE_String_Const;
typedef void* SANE_Handle;

// The values count up from 0 and cross the C interface as plain numbers, so an entry added or
// moved in the middle would change the meaning of those after it.
enum SANE_Status {
    SANE_STATUS_GOOD = 0,
    SANE_STATUS_UNSUPPORTED,
    SANE_STATUS_CANCELLED,
    SANE_STATUS_DEVICE_BUSY,
    SANE_STATUS_INVAL,
    SANE_STATUS_EOF,
    SANE_STATUS_JAMMED,
    SANE_STATUS_NO_DOCS,
    SANE_STATUS_COVER_OPEN,
    SANE_STATUS_IO_ERROR,
    SANE_STATUS_NO_MEM,
    SANE_STATUS_ACCESS_DENIED,
};

enum SANE_Value_Type {
    SANE_TYPE_BOOL = 0,
    SANE_TYPE_INT,
    SANE_TYPE_FIXED,
    SANE_TYPE_STRING,
    SANE_TYPE_BUTTON,
    SANE_TYPE_GROUP,
};

enum SANE_Unit {
    SANE_UNIT_NONE = 0,
    SANE_UNIT_PIXEL,
    SANE_UNIT_BIT,
    SANE_UNIT_MM,
    SANE_UNIT_DPI,
    SANE_UNIT_PERCENT,
    SANE_UNIT_MICROSECOND,
};

enum SANE_Constraint_Type {
    SANE_CONSTRAINT_NONE = 0,
    SANE_CONSTRAINT_RANGE,
    SANE_CONSTRAINT_WORD_LIST,
    SANE_CONSTRAINT_STRING_LIST,
};

struct SANE_Range {
    SANE_Word min, max, quant;
};

struct SANE_Device {
    SANE_String_Const name, vendor, model, type;
};

// constraint_type says which member of the union may be read; with SANE_CONSTRAINT_NONE none of
// them may. Members keep the standard's order, because the library on the other side fills this
// memory.
struct SANE_Option_Descriptor {
    SANE_String_Const name, title, desc;
    SANE_Value_Type type;
    SANE_Unit unit;
    SANE_Int size;
    SANE_Int cap;
    SANE_Constraint_Type constraint_type;
    union {
        const SANE_String_Const* string_list;
        const SANE_Word* word_list;
        const SANE_Range* range;
    } constraint;
};

enum SANE_Action { SANE_ACTION_GET_VALUE = 0, SANE_ACTION_SET_VALUE, SANE_ACTION_SET_AUTO };

enum SANE_Frame {
    SANE_FRAME_GRAY = 0,
    SANE_FRAME_RGB,
    SANE_FRAME_RED,
    SANE_FRAME_GREEN,
    SANE_FRAME_BLUE
};

struct SANE_Parameters {
    SANE_Frame format;
    SANE_Bool last_frame;
    SANE_Int bytes_per_line;
    SANE_Int pixels_per_line;
    SANE_Int lines;
    SANE_Int depth;
};

typedef void (*SANE_Auth_Callback)(SANE_String_Const resource, SANE_Char* username,
                                   SANE_Char* password);
}

// Scales by 65536 and drops what is left below one step: 8.5 becomes 557056, and 0.1 becomes 6553
// rather than 6553.6. The value must stay below 32768 in size to fit the 32-bit word.
constexpr SANE_Fixed SaneFix(double value) {
    return static_cast<SANE_Fixed>(value * (1 << 16));
}
