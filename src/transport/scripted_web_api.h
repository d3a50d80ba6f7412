// SPDX-License-Identifier: Apache-2.0
// The web API from a table, for the unit tests of every layer above transport/: each request
// is answered by the first row that matches it, and read the way the real client reads replies.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "transport/web_api.h"

class ScriptedWebApi : public WebApi
{
public:
    // A request the table answers: method and path (empty: any), and the compact JSON text of
    // the body when the row must see exactly that body.
    struct Row
    {
        std::string method;
        std::string path;
        std::optional<std::string> body;
        // The HTTP status; 0: no answer at all (the server cannot be reached).
        int32_t status = 200;
        std::string reply;
        // How often the row answers before the next matching row takes over; 0: always.
        int times = 0;
    };

    // A stream the table opens. Its first batch of messages is there at once; each text the
    // program sends releases the next batch. Once every batch is read, the stream ends with
    // `closeReason`, or stays silent when that is not set.
    struct Stream
    {
        std::string path;
        std::vector<std::vector<std::string>> batches;
        std::optional<std::string> closeReason;
        // Set: the stream cannot be opened, for this reason.
        std::optional<std::string> refusal;
    };

    // What the program sent: the requests in order, with their options, and the stream texts.
    struct Sent
    {
        std::string method;
        std::string path;
        std::string body; // the compact JSON text; empty without a body
        RequestOptions options;
    };

    explicit ScriptedWebApi(std::string baseUrl = "https://orvane.test:8443") : m_baseUrl(std::move(baseUrl)) {}

    ScriptedWebApi& on(std::string method, std::string path, int32_t status, std::string reply, int times = 0)
    {
        rows.push_back(Row{std::move(method), std::move(path), std::nullopt, status, std::move(reply), times});
        return *this;
    }
    ScriptedWebApi& onBody(std::string method, std::string path, std::string body, int32_t status, std::string reply)
    {
        rows.push_back(Row{std::move(method), std::move(path), std::move(body), status, std::move(reply), 0});
        return *this;
    }
    ScriptedWebApi& stream(Stream stream)
    {
        streams.push_back(std::move(stream));
        return *this;
    }

    const std::string& baseUrl() const override { return m_baseUrl; }

    std::vector<Row> rows;
    std::vector<Stream> streams;
    std::vector<Sent> sent;
    std::vector<std::string> streamTexts;
    int streamsClosed = 0;
    int streamsClosedAtOnce = 0; // of those, closed without waiting (closeNow)

protected:
    ApiReply exchange(const char* method, const std::string& path, RequestBody* body, ReplyForm form,
                      const RequestOptions& options) override
    {
        const std::string whole = body ? body->text() : std::string();
        const std::string* bodyText = body ? &whole : nullptr;
        sent.push_back(Sent{method, path, bodyText ? *bodyText : std::string(), options});
        std::string compact = bodyText ? compactText(*bodyText) : std::string();
        for (Row& row : rows)
        {
            if (row.times < 0 || (!row.method.empty() && row.method != method) ||
                (!row.path.empty() && row.path != path) || (row.body && *row.body != compact))
                continue;
            if (row.times > 0 && --row.times == 0)
                row.times = -1; // used up
            ApiReply reply;
            if (row.status == 0)
            {
                reply.failure = FailureKind::Connection;
                reply.error = "Could not connect to server";
                return reply;
            }
            interpretReply(row.status, row.reply.c_str(), row.reply.size(), form, reply);
            return reply;
        }
        // A request the table does not answer fails as if the server could not be reached.
        ApiReply reply;
        reply.failure = FailureKind::Connection;
        reply.error = "Could not connect to server";
        return reply;
    }

    std::unique_ptr<MessageStream> connectStream(const std::string& path, const RequestOptions&,
                                                 std::string* error) override
    {
        for (Stream& stream : streams)
        {
            if (stream.path != path)
                continue;
            if (stream.refusal)
            {
                *error = *stream.refusal;
                return nullptr;
            }
            return std::make_unique<Scripted>(*this, stream);
        }
        return nullptr;
    }

private:
    static std::string compactText(const std::string& text)
    {
        JsonRef value(json_loadb(text.data(), text.size(), JSON_ALLOW_NUL, nullptr));
        std::unique_ptr<char, JsonTextDeleter> dumped(value ? json_dumps(value.get(), JSON_COMPACT) : nullptr);
        return dumped ? std::string(dumped.get()) : text;
    }

    class Scripted : public MessageStream
    {
    public:
        Scripted(ScriptedWebApi& api, const Stream& script) : m_api(api), m_script(script) { release(); }

        StreamRead read(std::chrono::milliseconds) override
        {
            StreamRead read;
            if (m_closed)
            {
                read.reason = "stream closed";
                return read;
            }
            if (!m_waiting.empty())
            {
                m_current = std::move(m_waiting.front());
                m_waiting.pop_front();
                read.result = StreamWait::Message;
                read.data = m_current;
                return read;
            }
            if (m_released < m_script.batches.size() || !m_script.closeReason)
            {
                read.result = StreamWait::Timeout;
                return read;
            }
            read.reason = *m_script.closeReason;
            return read;
        }

        bool sendText(std::string_view text, std::string* error) override
        {
            if (m_closed)
            {
                *error = "stream closed";
                return false;
            }
            m_api.streamTexts.emplace_back(text);
            release();
            return true;
        }

        void close() override
        {
            if (!m_closed)
                ++m_api.streamsClosed;
            m_closed = true;
        }

        void closeNow() override
        {
            if (!m_closed)
                ++m_api.streamsClosedAtOnce;
            close();
        }

    private:
        void release()
        {
            if (m_released < m_script.batches.size())
            {
                for (const std::string& message : m_script.batches[m_released])
                    m_waiting.push_back(message);
                ++m_released;
            }
        }

        ScriptedWebApi& m_api;
        Stream m_script;
        std::deque<std::string> m_waiting;
        std::string m_current;
        size_t m_released = 0;
        bool m_closed = false;
    };

    std::string m_baseUrl;
};
