// SPDX-License-Identifier: Apache-2.0
// What of the server's output text (script and console output, results) may be written: in
// plain output no escape sequence, at a terminal only colours and text attributes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Filters a stream's pieces in one pass, keeping the position inside a sequence from one
// piece to the next. Both forms replace C1 controls (U+0080 to U+009F in UTF-8) with "?", and
// also a 0xC2 lead byte that the piece does not follow with the second byte of its character;
// at a terminal NUL becomes "?" too (plain output keeps it, as every other byte of text).
//
// Plain: escape sequences are removed as stripEscapeSequences removes them.
// Terminal: SGR sequences (ESC "[", digits, ";" and ":", "m") pass; every other escape
// sequence is removed: other control sequences, control strings (OSC, DCS, SOS, PM, APC, up
// to BEL or ST) and two-byte escapes. A control character or a byte of 128 and above inside
// a sequence ends it unwritten and counts as text.
class OutputFilter
{
public:
    enum class Mode
    {
        Plain,
        Terminal,
    };

    explicit OutputFilter(Mode mode) : m_mode(mode) {}

    // The piece as it may be written: `piece` itself when nothing in it changes, else the
    // filtered text in `scratch` (its capacity is reused from piece to piece). With
    // `mayHoldControls` false the caller knows that the piece holds no NUL, ESC or 0xC2 byte
    // (as a decoder that has looked at every byte may): outside a sequence it then passes as
    // it is without being searched.
    std::string_view filter(std::string_view piece, std::string& scratch, bool mayHoldControls = true);

    // Forgets a sequence left open, at the end of a stream.
    void reset() { m_state = State::Text; }

private:
    enum class State
    {
        Text,
        Escape,              // after the escape character
        EscapeIntermediate,  // after the escape character and a byte of 0x20 to 0x2F
        ControlSequence,     // after the escape character and "["
        ControlString,       // inside OSC, DCS, SOS, PM or APC
        ControlStringEscape, // the escape character inside a control string
    };

    // The longest SGR parameter text that passes; longer ones are removed.
    static constexpr size_t kMaxParameters = 64;

    void startControlSequence();
    void readEscape(unsigned char byte, size_t& i);
    void readControlSequence(unsigned char byte, size_t& i, std::string& out);

    Mode m_mode;
    State m_state = State::Text;
    // Terminal: the control sequence read so far, kept until its final byte shows whether it
    // selects graphic rendition.
    char m_parameters[kMaxParameters];
    size_t m_parameterLength = 0;
    bool m_selectsGraphics = false;
};
