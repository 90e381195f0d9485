#pragma once
// A completion token that marks the request's own operations as continuations of the coroutine that waits for them.
//
// An operation that completes at once (a send the socket takes whole, a reply already in the socket) is otherwise
// queued for any worker of the runtime, and the queue wakes an idle worker to run it: a thread wake-up that costs far
// more than the request itself. As a continuation it stays on the worker that started it and runs as soon as the
// current handler returns.

#include <asio/associator.hpp>
#include <asio/async_result.hpp>

#include <type_traits>
#include <utility>

namespace kelvane {

template <class Handler>
class ContinuationHandler {
public:
    explicit ContinuationHandler(Handler handler) : handler_(std::move(handler)) {}

    template <class... Args>
    void operator()(Args&&... args) {
        std::move(handler_)(std::forward<Args>(args)...);
    }

    friend bool asio_handler_is_continuation(ContinuationHandler*) { return true; }

    Handler handler_;
};

template <class Token>
struct AsContinuation {
    Token token;
};

// Wraps a token: `socket.async_read_some(buffer, as_continuation(token))`.
template <class Token>
AsContinuation<std::decay_t<Token>> as_continuation(Token&& token) {
    return {std::forward<Token>(token)};
}

}  // namespace kelvane

namespace asio {

template <class Token, class... Signatures>
struct async_result<kelvane::AsContinuation<Token>, Signatures...> {
    template <class Initiation, class RawToken, class... Args>
    static auto initiate(Initiation&& initiation, RawToken&& token, Args&&... args) {
        Token inner = std::forward<RawToken>(token).token;
        return async_initiate<Token, Signatures...>(
            [initiation = std::forward<Initiation>(initiation)](auto&& handler, auto&&... rest) mutable {
                std::move(initiation)(
                    kelvane::ContinuationHandler<std::decay_t<decltype(handler)>>(std::forward<decltype(handler)>(handler)),
                    std::forward<decltype(rest)>(rest)...);
            },
            inner, std::forward<Args>(args)...);
    }
};

// The wrapped handler keeps the executor, allocator and cancellation slot of the handler inside it.
template <template <class, class> class Associator, class Handler, class DefaultCandidate>
struct associator<Associator, kelvane::ContinuationHandler<Handler>, DefaultCandidate>
    : Associator<Handler, DefaultCandidate> {
    static typename Associator<Handler, DefaultCandidate>::type get(const kelvane::ContinuationHandler<Handler>& h,
                                                                     const DefaultCandidate& c = DefaultCandidate()) noexcept {
        return Associator<Handler, DefaultCandidate>::get(h.handler_, c);
    }
};

}  // namespace asio
