// Errors as values: every fallible operation returns Result<T> or Status, and
// the message is the plain English text that ends up in replies and console.
#pragma once
#include <expected>
#include <string>
#include <utility>

namespace qb {

struct Error {
  std::string message;
  int code = 0;  // errno for file-system errors, else 0
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Err(std::string message, int code = 0) {
  return std::unexpected<Error>(Error{std::move(message), code});
}

}  // namespace qb
