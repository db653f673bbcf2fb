#pragma once

#include <QString>

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

/// The one error type. `text` is what a log line or a message shows (its producer says
/// which words it uses); `code` is there for callers that must tell failures apart, with a
/// meaning the producer documents (an HTTP status, an errno), 0 otherwise.
struct Error {
    QString text;
    int code = 0;
};

/// A value, or the `Error` that kept it from being made; in the spirit of std::expected.
///
/// Failure that a caller is expected to handle is a `Result`; exceptions are left to the
/// unexpected inside coroutines (see `Async::attempt`). `Result<>` (of void) is a plain
/// success or error.
template <typename T = void> class Result
{
public:
    /// A default value (like std::expected).
    Result() requires std::is_default_constructible_v<T> : m_state(std::in_place_index<0>) { }
    Result(T value)
        : m_state(std::in_place_index<0>, std::move(value))
    {
    }
    Result(Error error)
        : m_state(std::in_place_index<1>, std::move(error))
    {
    }
    static Result failure(QString text, int code = 0) { return Error { std::move(text), code }; }

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    /// The value; only valid when `ok()`.
    const T &value() const & { return std::get<0>(m_state); }
    T &value() & { return std::get<0>(m_state); }
    T &&value() && { return std::get<0>(std::move(m_state)); }
    const T &operator*() const & { return value(); }
    T &operator*() & { return value(); }
    const T *operator->() const { return &value(); }
    T *operator->() { return &value(); }
    /// The value, or `fallback` after a failure.
    T valueOr(T fallback) const & { return ok() ? value() : std::move(fallback); }
    T valueOr(T fallback) && { return ok() ? std::move(*this).value() : std::move(fallback); }

    /// The error; an empty one after a success.
    const Error &error() const
    {
        static const Error none;
        return ok() ? none : std::get<1>(m_state);
    }

private:
    std::variant<T, Error> m_state;
};

template <> class Result<void>
{
public:
    Result() = default;
    Result(Error error)
        : m_error(std::move(error))
    {
    }
    static Result success() { return {}; }
    static Result failure(QString text, int code = 0) { return Error { std::move(text), code }; }

    bool ok() const { return !m_error; }
    explicit operator bool() const { return ok(); }

    /// The error; an empty one after a success.
    const Error &error() const
    {
        static const Error none;
        return m_error ? *m_error : none;
    }

private:
    std::optional<Error> m_error;
};
