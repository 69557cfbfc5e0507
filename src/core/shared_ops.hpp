#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Reads an integer from a field's text and never fails: the value of the text
// by the integer-text rule (optional leading blanks/tabs, one optional sign,
// an optional base prefix "$" "x" "X" "0x" "0X" (hex), "%" (binary), "&"
// (octal), digits and nothing after them), or 0 when the text is no integer.
// Decimal numbers must fit in 32 bits signed; the other bases may use all 32
// bits, read as two's complement.
std::int32_t StrToIntSafe(const std::string& text);

// The size of a file in bytes, measured on the file opened read-only, or -1
// when the file cannot be opened, measured or closed. Never throws.
std::int64_t GetFileSizeOf(const std::string& path);

// "A,B,...": exactly `count` decimal numbers between commas, each of 1 to
// `maxDigits` digits (at most 19) and nothing else; nothing when the text is
// not that.
std::optional<std::vector<std::uint64_t>> ParseDecimalList(const std::string& text, std::size_t count,
                                                          std::size_t maxDigits);
