#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <unistd.h>

namespace cpuslack {

// The system calls, replaceable so that tests can interrupt them and cut them short.
using ReadCall = ssize_t (*)(int fd, void* buffer, std::size_t size);
using WriteCall = ssize_t (*)(int fd, const void* buffer, std::size_t size);

// Appends everything up to the end of the file to `out`, resuming after EINTR.
// The error is the errno of the failed read.
std::expected<void, int> read_all(int fd, std::string& out, ReadCall read_call = &::read);

// Writes every byte, resuming after EINTR and short writes. A write that takes
// nothing without an error means a full device: ENOSPC.
std::expected<void, int> write_all(int fd, std::string_view data, WriteCall write_call = &::write);

// Moves a file that is not to be replaced but kept under another name, such as
// a damaged file set aside. The error is the errno of the failed rename.
std::expected<void, int> move_file(const std::string& from, const std::string& to);

} // namespace cpuslack
