// Error values carried through the store instead of exceptions.
//
// An Error is empty (success) or holds a user-facing English sentence, an optional kind that
// callers test by identity, and the error it wraps. Context is added by wrapping, so the
// sentence grows ("decode request: ...") while the kinds of every wrapped cause stay testable
// with err.is(kind). Errors are cheap to copy (one shared pointer) and immutable.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace base {

// An error kind is identified by the address of one ErrorKind object; define each kind once,
// e.g. `inline constexpr base::ErrorKind kVersionChanged{"version changed"};`.
struct ErrorKind {
  const char* name;
};

// The not-found kind of the file system (ENOENT and the like).
inline constexpr ErrorKind kNotFound{"not found"};
// Any other failure of a system call; the errno value is kept on the error.
inline constexpr ErrorKind kSystem{"system"};

class Error {
 public:
  Error() = default;  // success

  // A new error with the given sentence and, optionally, a kind.
  static Error New(std::string message, const ErrorKind* kind = nullptr);
  // A failed system call: "<op> <path>: <reason>", kind kNotFound for ENOENT, else kSystem.
  static Error FromErrno(int errnum, std::string_view op, std::string_view path);
  // Wraps cause under a full new sentence (the caller has already put cause's text in it, as %w).
  // With a kind, the new sentence also says what kind of failure the cause amounts to.
  static Error Wrap(std::string message, const Error& cause, const ErrorKind* kind = nullptr);
  // Wraps cause with a prefix: "<prefix><cause message>".
  static Error WithPrefix(std::string_view prefix, const Error& cause);

  bool ok() const { return data_ == nullptr; }
  explicit operator bool() const { return data_ != nullptr; }  // true when it is an error

  const std::string& message() const;
  const ErrorKind* kind() const;
  int sysErrno() const;
  const Error& cause() const;

  // True when this error or any error it wraps has the kind.
  bool is(const ErrorKind& kind) const;
  // The errno of the first system error in the chain, 0 when none.
  int findErrno() const;

 private:
  struct Data;  // defined in error.cpp: message, kind, errno and the wrapped cause
  explicit Error(std::shared_ptr<const Data> d) : data_(std::move(d)) {}
  std::shared_ptr<const Data> data_;
};

// A value or an error. Access the value only when ok().
template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Error err) : err_(std::move(err)) {}    // NOLINT: implicit by design

  bool ok() const { return err_.ok(); }
  const Error& error() const { return err_; }
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }

 private:
  std::optional<T> value_;
  Error err_;
};

}  // namespace base
