#include "engine/pooled_connection.hpp"

namespace kelvane {

void PooledConnection::drop_inherited(std::unique_ptr<PooledConnection> connection) noexcept {
    if (!connection->registered_) return;  // a plain socket: destroying it closes the child's copy
    Socket copy(static_cast<NativeSocket>(connection->registered_->native_handle()));
    // Its destructor would deregister the socket from the epoll set that the child shares with the parent.
    static_cast<void>(connection.release());
}

NativeSocket PooledConnection::native() noexcept {
    if (registered_) return static_cast<NativeSocket>(registered_->native_handle());
    return plain_.native();
}

bool PooledConnection::free_for(const asio::io_context* context) noexcept {
    if (!registered_ || context_.get() == context) return true;
    // Idle, so no operation of the other worker waits on it.
    asio::error_code error;
    Socket released(static_cast<NativeSocket>(registered_->release(error)));
    if (error) return false;
    registered_.reset();
    context_.reset();
    plain_ = std::move(released);
    return true;
}

asio::ip::tcp::socket* PooledConnection::socket_on(const std::shared_ptr<asio::io_context>& context,
                                                   asio::error_code& error) {
    if (registered_) return context_ == context && !context->stopped() ? &*registered_ : nullptr;
    int family_error = 0;
    const int family = socket_family(plain_.native(), family_error);
    if (family == 0) {
        error = asio::error_code(family_error, asio::system_category());
        return nullptr;
    }
    asio::ip::tcp::socket socket(*context);
    socket.assign(family == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), plain_.native(), error);
    if (error) return nullptr;
    plain_.release();
    context_ = context;
    registered_.emplace(std::move(socket));
    // The socket is non-blocking already; saying so once lets the asynchronous driver's direct sends return at once.
    // Should that fail, the step fails and the connection is dropped.
    registered_->non_blocking(true, error);
    if (error) return nullptr;
    return &*registered_;
}

}  // namespace kelvane
