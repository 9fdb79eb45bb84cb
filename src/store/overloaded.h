#pragma once

namespace halvo {

// One visitor from several lambdas, for a reducer's std::visit over its actions.
template<class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};

} // namespace halvo
