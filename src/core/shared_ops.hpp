#pragma once

#include <cstdint>
#include <functional>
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

// Runs the program at `program` (an absolute path) with `args` as its
// arguments, each passed unchanged as one argument (no shell), its standard
// streams on /dev/null, and waits for it. While it runs, `processEvents` is
// called every 100 ms so the front end stays responsive. Returns the exit
// code, 127 when the program cannot be started (or died from a signal: 128 +
// signal). Throws std::system_error only when no process can be created.
// With `errorOutput`, the child's standard error is kept (its first 64 KiB)
// and handed back there, so a caller can say why the program failed.
int ExecAndWait(const std::string& program, const std::vector<std::string>& args,
                const std::function<void()>& processEvents = {}, std::string* errorOutput = nullptr);
