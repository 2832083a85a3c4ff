#pragma once
// Run-time checks that every layer raises. Their messages are what the user
// sees in the error box, so they are fixed texts.

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace netcdf {

// A value stored into a narrower integer did not fit.
struct RangeError : std::runtime_error {
    RangeError() : std::runtime_error("Range check error") {}
};

// 32-bit signed index arithmetic overflowed.
struct IntegerOverflow : std::runtime_error {
    IntegerOverflow() : std::runtime_error("Integer overflow") {}
};

struct DivisionByZero : std::runtime_error {
    DivisionByZero() : std::runtime_error("Floating point division by zero") {}
};

// A text that should have been a number.
struct ConversionError : std::runtime_error {
    explicit ConversionError(std::string_view text)
        : std::runtime_error("'" + std::string(text) + "' is not a valid floating point value") {}
};

// Data the program will not handle. The command that receives it shows the
// message in a plain box, releases what it holds and returns; the program goes on.
struct Refusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Stores v into To, raising RangeError when it does not fit.
template <class To, class From>
To narrow(From v) {
    static_assert(std::numeric_limits<To>::is_integer);
    if constexpr (std::numeric_limits<From>::is_integer) {
        if (std::cmp_less(v, std::numeric_limits<To>::min()) ||
            std::cmp_greater(v, std::numeric_limits<To>::max()))
            throw RangeError();
        return static_cast<To>(v);
    } else {
        // Out-of-range and NaN both fail here: a comparison with NaN is false.
        if (!(v >= static_cast<From>(std::numeric_limits<To>::min()) &&
              v <= static_cast<From>(std::numeric_limits<To>::max())))
            throw RangeError();
        return static_cast<To>(v);
    }
}

inline std::int32_t checkedAdd(std::int32_t a, std::int32_t b) {
    std::int32_t r;
    if (__builtin_add_overflow(a, b, &r)) throw IntegerOverflow();
    return r;
}
inline std::int32_t checkedSub(std::int32_t a, std::int32_t b) {
    std::int32_t r;
    if (__builtin_sub_overflow(a, b, &r)) throw IntegerOverflow();
    return r;
}
inline std::int32_t checkedMul(std::int32_t a, std::int32_t b) {
    std::int32_t r;
    if (__builtin_mul_overflow(a, b, &r)) throw IntegerOverflow();
    return r;
}

// The error box's full-stop rule: a full stop is appended when the code of
// the last character is above that of '.' (letters, digits; not ')').
std::string displayText(std::string_view message);

}  // namespace netcdf
