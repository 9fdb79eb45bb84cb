#pragma once

#include <map>
#include <memory>
#include <typeindex>

namespace halvo {

// One value per client type. A client type T provides `static T liveValue()` and
// `static T placeholder()` (every operation of a placeholder fails loudly). A live container
// makes a missing value from liveValue(), a testing one from placeholder(); set() replaces one.
// Copies share the values that existed when they were made. set() replaces a value: code that
// keeps a client beyond the call copies it (effects capture `deps.get<Clock>()` by value).
class Dependencies {
public:
    static Dependencies live() { return Dependencies(Mode::live); }
    static Dependencies testing() { return Dependencies(Mode::testing); }

    template<class T>
    const T& get() const
    {
        auto it = values_->find(std::type_index(typeid(T)));
        if (it == values_->end()) {
            auto value = std::make_shared<T>(mode_ == Mode::live ? T::liveValue() : T::placeholder());
            it = values_->emplace(std::type_index(typeid(T)), std::move(value)).first;
        }
        return *static_cast<const T*>(it->second.get());
    }

    template<class T>
    Dependencies& set(T value)
    {
        detach();
        (*values_)[std::type_index(typeid(T))] = std::make_shared<T>(std::move(value));
        return *this;
    }

    bool isLive() const { return mode_ == Mode::live; }

private:
    enum class Mode { live, testing };
    explicit Dependencies(Mode mode) : mode_(mode), values_(std::make_shared<Map>()) {}
    using Map = std::map<std::type_index, std::shared_ptr<const void>>;

    // set() on a copy must not change the container it was copied from.
    void detach()
    {
        if (values_.use_count() > 1)
            values_ = std::make_shared<Map>(*values_);
    }

    Mode mode_;
    std::shared_ptr<Map> values_;
};

} // namespace halvo
