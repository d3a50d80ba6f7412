// SPDX-License-Identifier: Apache-2.0
// Owner of one jansson reference: released in the destructor, moved but never copied implicitly.
#pragma once

#include <utility>

#include <jansson.h>

class JsonRef
{
public:
    JsonRef() = default;
    // Takes over a reference the caller owns (a freshly built or parsed value).
    explicit JsonRef(json_t* owned) : m_value(owned) {}
    JsonRef(JsonRef&& other) noexcept : m_value(std::exchange(other.m_value, nullptr)) {}
    JsonRef& operator=(JsonRef&& other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.m_value, nullptr));
        return *this;
    }
    JsonRef(const JsonRef&) = delete;
    JsonRef& operator=(const JsonRef&) = delete;
    ~JsonRef() { json_decref(m_value); }

    json_t* get() const { return m_value; }
    json_t* release() { return std::exchange(m_value, nullptr); }
    void reset(json_t* owned = nullptr)
    {
        json_decref(m_value);
        m_value = owned;
    }
    explicit operator bool() const { return m_value != nullptr; }

private:
    json_t* m_value = nullptr;
};

// A jansson-allocated text (json_dumps), freed with free().
struct JsonTextDeleter
{
    void operator()(char* text) const { free(text); }
};
