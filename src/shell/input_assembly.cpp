// SPDX-License-Identifier: Apache-2.0
// Completeness of pending input. Code is scanned once, byte by byte, by a machine that can stop
// anywhere and resume; an input that grows line by line is therefore checked in linear time.
#include "shell/input_assembly.h"

#include <algorithm>

#include "shell/command_dispatch.h"
#include "shell/input_routing.h"

void CodeScanner::scan(std::string_view text)
{
    for (char c : text)
    {
        if (m_state == State::Finished)
            return;
        step(c);
    }
}

bool CodeScanner::complete() const
{
    switch (m_state)
    {
    case State::Finished:
    case State::OneQuote:
    case State::String:
    case State::StringEscape:
    case State::Quoted:
        // A string left open at the end of the text is taken as finished.
        return true;
    case State::TripleQuoted:
    case State::BlockComment:
        return false;
    default:
        // More closing brackets than opening ones still let the server report the mistake.
        return m_depth <= 0;
    }
}

void CodeScanner::step(char c)
{
    switch (m_state)
    {
    case State::Code:
        stepCode(c);
        break;
    case State::Slash:
        if (c == '/')
        {
            m_state = State::LineComment;
        }
        else if (c == '*')
        {
            m_state = State::BlockComment;
            m_commentLevel = 1;
            m_commentPending = 0;
        }
        else
        {
            m_state = State::Code;
            stepCode(c);
        }
        break;
    case State::OneQuote:
        if (c == '"')
        {
            m_state = State::TwoQuotes;
        }
        else
        {
            m_state = State::String;
            stepString(c);
        }
        break;
    case State::TwoQuotes:
        // Two quotes and something else: an empty string, already closed.
        if (c == '"')
        {
            m_state = State::TripleQuoted;
            m_quoteRun = 0;
        }
        else
        {
            m_state = State::Code;
            stepCode(c);
        }
        break;
    case State::String:
        stepString(c);
        break;
    case State::StringEscape:
        m_state = State::String;
        break;
    case State::Quoted:
        if (c == '\'')
            m_state = State::Code;
        else if (c == '\n')
            m_state = State::Finished;
        break;
    case State::LineComment:
        if (c == '\n')
            m_state = State::Code;
        break;
    case State::TripleQuoted:
        m_quoteRun = c == '"' ? m_quoteRun + 1 : 0;
        if (m_quoteRun == 3)
            m_state = State::Code;
        break;
    case State::BlockComment:
        stepBlockComment(c);
        break;
    case State::Finished:
        break;
    }
}

void CodeScanner::stepCode(char c)
{
    switch (c)
    {
    case '(':
    case '[':
    case '{':
        ++m_depth;
        break;
    case ')':
    case ']':
    case '}':
        --m_depth;
        break;
    case '"':
        m_state = State::OneQuote;
        break;
    case '\'':
        m_state = State::Quoted;
        break;
    case '/':
        m_state = State::Slash;
        break;
    default:
        break;
    }
}

void CodeScanner::stepString(char c)
{
    if (c == '\\')
        m_state = State::StringEscape;
    else if (c == '"')
        m_state = State::Code;
    else if (c == '\n')
        m_state = State::Finished;
}

void CodeScanner::stepBlockComment(char c)
{
    // A pair is consumed whole, so in "/*/" the second "/" cannot close the comment it opened.
    if (m_commentPending == '/' && c == '*')
    {
        ++m_commentLevel;
        m_commentPending = 0;
    }
    else if (m_commentPending == '*' && c == '/')
    {
        m_commentPending = 0;
        if (--m_commentLevel == 0)
            m_state = State::Code;
    }
    else
    {
        m_commentPending = c == '/' || c == '*' ? c : 0;
    }
}

bool isCodeComplete(const std::string& code)
{
    CodeScanner scanner;
    scanner.scan(code);
    return scanner.complete();
}

bool isInputComplete(ShellMode mode, const std::string& text)
{
    ClassifiedInput input = classifyInput(mode, text);
    if (input.kind == InputKind::Script)
        return isCodeComplete(input.text);
    if (input.kind != InputKind::Command)
        return true;
    std::string word;
    std::string argument;
    splitCommandWord(input.text, word, argument);
    const CommandSpec* command = findCommand(word, mode);
    return !command || !takesCode(*command) || isCodeComplete(argument);
}

bool InputAssembler::add(const std::string& line)
{
    if (!m_pending.empty())
    {
        m_pending += '\n';
        m_pending += line;
        return true;
    }
    m_pending = line;
    trimWhitespace(m_pending);
    return !m_pending.empty();
}

std::string InputAssembler::take()
{
    std::string input = std::move(m_pending);
    *this = InputAssembler();
    return input;
}

bool InputAssembler::complete(ShellMode mode)
{
    if (!m_routed)
        route(mode);
    if (!m_isCode)
        return true;
    size_t end = codeEnd();
    m_scanner.scan(std::string_view(m_pending).substr(m_scanned, end - m_scanned));
    m_scanned = end;
    m_checkedEnd = m_pending.size();
    if (!m_expression)
        return m_scanner.complete();
    CodeScanner closed = m_scanner;
    closed.scan(m_scanner.inLineComment() ? "\n);" : ");");
    return closed.complete();
}

// The route is fixed by the first line: an input that is not complete after it is code whose
// later lines only extend it.
void InputAssembler::route(ShellMode mode)
{
    InputRoute route = routeInput(mode, m_pending);
    m_routed = true;
    m_isCode = route.codeStart != std::string::npos;
    m_expression = route.expression;
    m_scanned = std::min(route.codeStart, m_pending.size());
    if (m_expression)
        m_scanner.scan("return (");
}

// Where the code ends: the input without the white space at its end, and an expression also
// without its final semicolons. Only what came since the last check needs looking at: each new
// line starts with a line feed, which neither trimming nor the semicolons can pass.
size_t InputAssembler::codeEnd() const
{
    size_t floor = std::max(m_checkedEnd, m_scanned);
    size_t end = m_pending.size();
    while (end > floor && isWhitespaceByte(m_pending[end - 1]))
        --end;
    if (end == floor)
        return m_scanned;
    while (m_expression && end > m_scanned && m_pending[end - 1] == ';')
        --end;
    return end;
}
