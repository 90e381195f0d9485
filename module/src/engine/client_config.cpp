/*
 * Derives one request's settings from the client's configuration, using the pool's single time
 * limit for both opening and exchange.
 */
#include "engine/client_config.hpp"

namespace kelvane {

RequestSettings request_settings(const ClientConfig& config) {
    RequestSettings settings;
    settings.open_limit = effective_limit(config.pool->timeout);
    settings.exchange_limit = settings.open_limit;
    if (config.pool->password) settings.password = *config.pool->password;
    settings.retry = config.retry;
    return settings;
}

}  // namespace kelvane
