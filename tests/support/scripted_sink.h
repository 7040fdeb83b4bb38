// An EngineSink for tests: records everything and answers questions from a script.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/engine_sink.h"

namespace snapmend::test {

class ScriptedSink : public EngineSink {
public:
    struct Message {
        MessageKind kind;
        std::string text;
    };

    void progress(std::uint64_t done, std::uint64_t total) override {
        std::function<void(std::uint64_t, std::uint64_t)> hook;
        {
            std::lock_guard lock(m_mutex);
            progressCalls.emplace_back(done, total);
            hook = onProgress;
        }
        if (hook) hook(done, total);
    }
    void status(std::string_view text) override {
        std::lock_guard lock(m_mutex);
        statuses.emplace_back(text);
    }
    void field(Field which, std::string_view text) override {
        {
            std::lock_guard lock(m_mutex);
            fields.emplace_back(which, std::string(text));
        }
        EngineSink::field(which, text);
    }
    // The texts one field received, in order.
    std::vector<std::string> fieldTexts(Field which) {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> out;
        for (const auto& [f, text] : fields)
            if (f == which) out.push_back(text);
        return out;
    }
    void message(MessageKind kind, std::string_view text) override {
        std::lock_guard lock(m_mutex);
        messages.push_back({kind, std::string(text)});
    }
    Answer ask(std::string_view question) override {
        if (onAsk) onAsk(question);
        std::lock_guard lock(m_mutex);
        questions.emplace_back(question);
        if (answers.empty()) return Answer::No;
        const Answer a = answers.front();
        answers.pop_front();
        return a;
    }

    std::vector<std::pair<std::uint64_t, std::uint64_t>> progressCalls;
    std::vector<std::string> statuses;
    std::vector<std::pair<Field, std::string>> fields;
    std::vector<Message> messages;
    std::vector<std::string> questions;
    std::deque<Answer> answers;
    // Runs on every progress call, for example to request stop part-way.
    std::function<void(std::uint64_t, std::uint64_t)> onProgress;
    // Runs before each question is answered (the person fixing the medium, say).
    std::function<void(std::string_view)> onAsk;

private:
    std::mutex m_mutex;
};

} // namespace snapmend::test
