#pragma once

#include <exception>
#include <optional>

namespace halvo {

// The error of type E that `error` holds, copied into `holder`; null when it holds another type or
// none at all.
template<class E>
const E* errorAs(const std::exception_ptr& error, std::optional<E>& holder)
{
    if (!error)
        return nullptr;
    try {
        std::rethrow_exception(error);
    } catch (const E& e) {
        holder = e;
        return &*holder;
    } catch (...) {
        return nullptr;
    }
}

} // namespace halvo
