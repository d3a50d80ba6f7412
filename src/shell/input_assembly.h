// SPDX-License-Identifier: Apache-2.0
// When collected lines form a complete input: only ORVSL code and alias definitions span lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/shell_mode.h"

// Whether the pending input can run in `mode`.
bool isInputComplete(ShellMode mode, const std::string& text);
// No open bracket, triple-quoted text or block comment.
bool isCodeComplete(const std::string& code);

// The completeness scan of ORVSL code as a byte-by-byte machine: scanning a text in pieces
// gives the same answer as scanning it whole, so a growing input is never scanned twice.
class CodeScanner
{
public:
    void scan(std::string_view text);
    bool complete() const;
    // The text scanned so far ends inside a "//" comment, which would swallow anything put
    // after it on the same line.
    bool inLineComment() const { return m_state == State::LineComment; }

private:
    enum class State : uint8_t
    {
        Code,
        Slash,    // a "/" that may start a comment
        OneQuote, // a double quote that may start a triple-quoted text
        TwoQuotes,
        String,
        StringEscape,
        Quoted, // between single quotes
        LineComment,
        TripleQuoted,
        BlockComment,
        Finished, // a string ran to the end of its line: complete whatever else is open
    };

    void step(char c);
    void stepCode(char c);
    void stepString(char c);
    void stepBlockComment(char c);

    State m_state = State::Code;
    int64_t m_depth = 0;
    int64_t m_commentLevel = 0;
    int m_quoteRun = 0;
    char m_commentPending = 0; // a "/" or "*" in a block comment that may pair with the next byte
};

// Collects the lines of one input as the batch runner joins them (the first line trimmed, the
// others as read) and answers as isInputComplete does, scanning only what came since the last check.
class InputAssembler
{
public:
    // Adds a line read without its line end. With nothing pending a blank line is dropped: false.
    bool add(const std::string& line);
    // isInputComplete(mode, pending()); the mode cannot change while input is pending.
    bool complete(ShellMode mode);
    const std::string& pending() const { return m_pending; }
    bool empty() const { return m_pending.empty(); }
    // Hands over the pending input and starts afresh.
    std::string take();

private:
    void route(ShellMode mode);
    size_t codeEnd() const;

    std::string m_pending;
    bool m_routed = false;
    bool m_isCode = false;
    bool m_expression = false;
    size_t m_scanned = 0;    // the code up to here is in m_scanner
    size_t m_checkedEnd = 0; // the size of the pending input at the last check
    CodeScanner m_scanner;
};
