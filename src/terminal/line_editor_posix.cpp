// SPDX-License-Identifier: Apache-2.0
// Line editing at the terminal with GNU readline: editing keys, Ctrl+C, and input history.
#include "terminal/line_editor.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <readline/history.h>
#include <readline/readline.h>

#include "terminal/interrupt.h"
#include "terminal/line_edit.h"
#include "terminal/terminal_io.h"
#include "util/files.h"
#include "util/text.h"

namespace {

int onTab(int count, int key);
char** attemptCompletion(const char*, int, int);
void displayMatches(char** matches, int count, int longest);

void prepareReadline()
{
    static const bool prepared = [] {
        rl_readline_name = "orvshell";
        // Ctrl+C belongs to the program, which also restores the terminal (see editLine).
        rl_catch_signals = 0;
        // A new size is taken in the wait below, which readline's own handler cannot end.
        rl_catch_sigwinch = 0;
        rl_change_environment = 0;
        // Tab asks the completion source (see onTab); nothing is taken from the local folder.
        rl_attempted_completion_function = attemptCompletion;
        rl_completion_display_matches_hook = displayMatches;
        // The source says where the word begins (object names hold blanks): readline's word
        // is the whole line before the cursor, and its matches are whole lines.
        rl_completer_word_break_characters = "";
        // Its own check would compare case-sensitively and undo the common beginning.
        rl_ignore_completion_duplicates = 0;
        rl_instream = stdin;
        rl_outstream = isStdoutTerminal() ? stdout : stderr;
        rl_initialize();
        // Pasted lines are taken one at a time, like typed ones; otherwise a paste of several
        // commands would arrive as one input holding line ends. Set after the user's inputrc.
        rl_variable_bind("enable-bracketed-paste", "off");
        rl_bind_key('\t', onTab);
        rl_bind_key_in_map('\t', onTab, vi_insertion_keymap);
        // Timestamp lines let an input of several lines come back from the file as one entry.
        history_comment_char = '#';
        history_write_timestamps = 1;
        history_multiline_entries = 1;
        return true;
    }();
    (void)prepared;
}

CompletionSource completionSource;
// What the source offered for the Tab being handled, for readline's callbacks below.
std::optional<Completion> offered;
// The line before the offered word (readline's matches are whole lines), and the word.
std::string offeredLineStart;
std::string offeredWord;

char* copyForReadline(const std::string& text)
{
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy != nullptr)
        std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

char** attemptCompletion(const char*, int, int)
{
    rl_attempted_completion_over = 1; // never file names
    if (!offered || offered->candidates.empty())
        return nullptr;
    const std::vector<std::string>& candidates = offered->candidates;
    char** matches = static_cast<char**>(std::calloc(candidates.size() + 2, sizeof(char*)));
    if (matches == nullptr)
        return nullptr;
    // The first entry is what replaces the line before the cursor; further entries (only when
    // there are several) are the candidates to list.
    // One candidate replaces the typed word whatever its case. Several share what they have in
    // common byte for byte; when the typed word is not part of that (typed in another case),
    // it stays as typed: guessing the case could pick one of "Node A" and "node a".
    std::string common = candidates.front().substr(0, commonBeginning(candidates));
    if (candidates.size() > 1 && common.size() < offeredWord.size())
        common = offeredWord;
    matches[0] = copyForReadline(offeredLineStart + common);
    if (candidates.size() > 1)
    {
        for (size_t i = 0; i < candidates.size(); ++i)
            matches[i + 1] = copyForReadline(offeredLineStart + candidates[i]);
    }
    rl_completion_append_character = offered->appendSpace ? ' ' : '\0';
    return matches;
}

// Set by the handlers below, and the interrupt count by the program's SIGINT handler; the
// signals are blocked except while waiting for a key, so they are only ever seen right after
// ppoll has returned.
volatile std::sig_atomic_t endingSignalSeen = 0;
volatile std::sig_atomic_t resizeSeen = 0;
volatile std::sig_atomic_t suspendSeen = 0;  // Ctrl+Z (SIGTSTP)
volatile std::sig_atomic_t continueSeen = 0; // SIGCONT: back from a stop the program did not see coming
int interruptsAtReadStart = 0;

bool interruptedDuringRead()
{
    return interruptCount() != interruptsAtReadStart;
}

// Signals that end the program by default. readline has the terminal in raw mode while it
// waits, so they are caught there, the terminal is restored, and then they take their course.
constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGQUIT};

void onEndingSignal(int signal)
{
    endingSignalSeen = signal;
}

void onResize(int)
{
    resizeSeen = 1;
}

void onSuspend(int)
{
    suspendSeen = 1;
}

void onContinue(int)
{
    continueSeen = 1;
}

bool isDefaultAction(const struct sigaction& action)
{
    return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL;
}

// For the time of one read: SIGINT and SIGTERM (when the program's handler has them, see
// editLine), SIGWINCH (a new terminal size), SIGCONT (back from a stop), and the ending
// signals and Ctrl+Z's SIGTSTP when left to their default action, blocked except inside ppoll
// (so none is lost between the check and the wait) and recorded by the handlers above. All
// undone at the end.
class SignalScope
{
public:
    SignalScope()
    {
        endingSignalSeen = 0;
        resizeSeen = 0;
        suspendSeen = 0;
        continueSeen = 0;

        sigset_t caught;
        sigemptyset(&caught);
        sigaddset(&caught, SIGINT);
        // Counted like SIGINT when the program's handler has it.
        sigaddset(&caught, SIGTERM);
        sigaddset(&caught, SIGWINCH);
        sigaddset(&caught, SIGCONT);
        for (size_t i = 0; i < std::size(kEndingSignals); ++i)
        {
            sigaction(kEndingSignals[i], nullptr, &m_previousEnding[i]);
            m_ending[i] = isDefaultAction(m_previousEnding[i]);
            if (m_ending[i])
                sigaddset(&caught, kEndingSignals[i]);
        }
        sigaction(SIGTSTP, nullptr, &m_previousSuspend);
        m_suspending = isDefaultAction(m_previousSuspend);
        if (m_suspending)
            sigaddset(&caught, SIGTSTP);
        pthread_sigmask(SIG_BLOCK, &caught, &m_savedMask);
        m_waitMask = m_savedMask;
        sigdelset(&m_waitMask, SIGINT);
        sigdelset(&m_waitMask, SIGTERM);
        sigdelset(&m_waitMask, SIGWINCH);
        sigdelset(&m_waitMask, SIGCONT);

        struct sigaction action = {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0; // no SA_RESTART: the wait must end on the signal
        action.sa_handler = onResize;
        sigaction(SIGWINCH, &action, &m_previousResize);
        action.sa_handler = onContinue;
        sigaction(SIGCONT, &action, &m_previousContinue);
        for (size_t i = 0; i < std::size(kEndingSignals); ++i)
        {
            if (!m_ending[i])
                continue;
            action.sa_handler = onEndingSignal;
            sigaction(kEndingSignals[i], &action, nullptr);
            sigdelset(&m_waitMask, kEndingSignals[i]);
        }
        if (m_suspending)
        {
            action.sa_handler = onSuspend;
            sigaction(SIGTSTP, &action, nullptr);
            sigdelset(&m_waitMask, SIGTSTP);
        }
    }

    ~SignalScope()
    {
        sigaction(SIGWINCH, &m_previousResize, nullptr);
        sigaction(SIGCONT, &m_previousContinue, nullptr);
        for (size_t i = 0; i < std::size(kEndingSignals); ++i)
        {
            if (m_ending[i])
                sigaction(kEndingSignals[i], &m_previousEnding[i], nullptr);
        }
        if (m_suspending)
            sigaction(SIGTSTP, &m_previousSuspend, nullptr);
        pthread_sigmask(SIG_SETMASK, &m_savedMask, nullptr);
    }

    SignalScope(const SignalScope&) = delete;
    SignalScope& operator=(const SignalScope&) = delete;

    const sigset_t* waitMask() const { return &m_waitMask; }

    // Stops the program the way Ctrl+Z always does; returns once it goes on. True when it did
    // stop; false when the stop was discarded (a process group that no job-control shell
    // watches over is not stopped by the terminal's signals).
    bool suspend()
    {
        struct sigaction ours;
        struct sigaction stopping = {};
        sigemptyset(&stopping.sa_mask);
        stopping.sa_handler = SIG_DFL;
        sigaction(SIGTSTP, &stopping, &ours);
        sigset_t suspendOnly;
        sigemptyset(&suspendOnly);
        sigaddset(&suspendOnly, SIGTSTP);
        std::raise(SIGTSTP); // pending until unblocked just below, where the program stops
        pthread_sigmask(SIG_UNBLOCK, &suspendOnly, nullptr);
        pthread_sigmask(SIG_BLOCK, &suspendOnly, nullptr);
        sigaction(SIGTSTP, &ours, nullptr);
        // Whoever continued the program sent SIGCONT, still blocked here: its redraw is this one.
        sigset_t continueOnly;
        sigemptyset(&continueOnly);
        sigaddset(&continueOnly, SIGCONT);
        const timespec noWait = {};
        return sigtimedwait(&continueOnly, nullptr, &noWait) == SIGCONT;
    }

private:
    sigset_t m_savedMask;
    sigset_t m_waitMask;
    struct sigaction m_previousEnding[std::size(kEndingSignals)];
    struct sigaction m_previousResize;
    struct sigaction m_previousContinue;
    struct sigaction m_previousSuspend;
    bool m_ending[std::size(kEndingSignals)] = {};
    bool m_suspending = false;
};

// A key for the questions about the candidates (before a long list, and "--More--" under each
// screenful): Ctrl+C answers "n", so that the question ends at once and the read with it.
int questionKey(FILE* stream)
{
    for (;;)
    {
        unsigned char key = 0;
        const ssize_t got = read(fileno(stream), &key, 1);
        if (got == 1)
            return key;
        if (got < 0 && errno == EINTR && !interruptedDuringRead())
            continue;
        return got < 0 && errno == EINTR ? 'n' : EOF;
    }
}

// The questions about the candidates, asked through readline's streams.
ListingIo readlineListingIo()
{
    return {[] { return rl_read_key(); },
            [](std::string_view text) {
                std::fwrite(text.data(), 1, text.size(), rl_outstream);
                std::fflush(rl_outstream);
            },
            [] { rl_ding(); }};
}

// readline's question before listing this many candidates or more. True to list them.
// (readline asks it itself only outside its callback interface, which this editor uses.)
bool allowedToList(int count)
{
    if (rl_completion_query_items <= 0 || count < rl_completion_query_items)
        return true;
    rl_crlf();
    return askToList(count, rl_completion_query_items, readlineListingIo());
}

// Lists the candidates by themselves, not as the whole lines readline holds, made harmless
// (they are names from the server) and laid out by their width on the screen, after the
// question readline asks before a long list. Ctrl+C works while it waits for an answer.
void displayMatches(char** matches, int count, int)
{
    sigset_t interrupt;
    sigset_t saved;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_UNBLOCK, &interrupt, &saved);
    rl_getc_func_t* const previousGetc = rl_getc_function;
    rl_getc_function = questionKey;
    if (allowedToList(count) && !interruptedDuringRead())
    {
        std::vector<std::string> candidates;
        for (int i = 1; i <= count; ++i)
        {
            const std::string_view match(matches[i]);
            candidates.emplace_back(match.substr(std::min(offeredLineStart.size(), match.size())));
        }
        int rows = 0;
        int columns = 0;
        rl_get_screen_size(&rows, &columns);
        rl_crlf();
        // The last column stays free, as readline leaves it: a full row would wrap on some
        // terminals.
        writePagedListing(formatCandidates(candidates, columns - 1), rows, readlineListingIo());
    }
    else
        rl_crlf();
    rl_getc_function = previousGetc;
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    if (!interruptedDuringRead())
        rl_forced_update_display();
}

int onTab(int count, int key)
{
    if (!completionSource)
        return rl_insert(count, '\t');
    const std::string before(rl_line_buffer, static_cast<size_t>(rl_point));
    std::optional<Completion> completion;
    {
        // Ctrl+C is blocked while readline works; the source may wait for the server, and
        // Ctrl+C is to end that wait (the program's handler counts it as usual).
        sigset_t interrupt;
        sigset_t saved;
        sigemptyset(&interrupt);
        sigaddset(&interrupt, SIGINT);
        pthread_sigmask(SIG_UNBLOCK, &interrupt, &saved);
        completion = completionSource(before);
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    }
    if (interruptedDuringRead())
        return 0; // the read ends with the Ctrl+C
    if (!completion)
        return rl_insert(count, '\t');
    if (!completion->note.empty())
    {
        rl_crlf();
        const std::string note = sanitizeForTerminal(completion->note, false);
        std::fwrite(note.data(), 1, note.size(), rl_outstream);
        rl_crlf();
        rl_forced_update_display();
    }
    offeredLineStart = before.substr(0, std::min(completion->start, before.size()));
    offeredWord = before.substr(offeredLineStart.size());
    offered = std::move(completion);
    // readline lists the candidates on a second Tab when the last command was its own.
    if (rl_last_func == onTab)
        rl_last_func = rl_complete;
    const int result = rl_complete(count, key);
    offered.reset();
    return result;
}

struct AcceptedLine
{
    bool done = false;
    std::optional<std::string> text; // nothing at end of input
};

// The read in progress; readline's line callback carries no user data.
AcceptedLine* currentRead = nullptr;

void onLineAccepted(char* line)
{
    std::unique_ptr<char, decltype(&std::free)> owned(line, &std::free);
    // Removing the handler here keeps readline from showing the prompt again at once.
    rl_callback_handler_remove();
    currentRead->done = true;
    if (line != nullptr)
        currentRead->text = line;
}

// readline's callback interface for one read: the terminal is prepared while it lasts.
class EditorSession
{
public:
    EditorSession(const std::string& prompt, AcceptedLine& target) : m_target(target)
    {
        currentRead = &target;
        // Recall starts from the newest input again, whatever the last read left behind.
        using_history();
        rl_reset_screen_size();
        rl_callback_handler_install(markInvisibleSequences(prompt).c_str(), onLineAccepted);
    }

    ~EditorSession()
    {
        if (!m_target.done)
            rl_callback_handler_remove();
        currentRead = nullptr;
    }

    EditorSession(const EditorSession&) = delete;
    EditorSession& operator=(const EditorSession&) = delete;

    // After Ctrl+C (shown as "^C") or a signal that ends the program: drop the typed text
    // and restore the terminal.
    void abandonLine(const char* shown)
    {
        writeEditorText(shown);
        rl_free_line_state();
        rl_callback_sigcleanup();
        rl_cleanup_after_signal();
    }

    // Before the program stops (Ctrl+Z): the terminal as it was before the read, for the shell
    // that takes it over.
    void leaveTerminal()
    {
        rl_echo_signal_char(SIGTSTP);
        rl_cleanup_after_signal();
    }

    // Back from a stop: the terminal set up for editing again (the shell has set it up its
    // own way meanwhile) and the prompt and the line typed so far drawn anew on a fresh line,
    // where the shell leaves the cursor after "fg".
    void returnToTerminal()
    {
        if (rl_deprep_term_function != nullptr)
            rl_deprep_term_function();
        rl_reset_after_signal();
        rl_reset_screen_size(); // the size may have changed while another program had the terminal
        rl_on_new_line();
        rl_redisplay();
    }

private:
    AcceptedLine& m_target;
};

EditResult runEditor(const std::string& prompt, std::string& out, SignalScope& signals)
{
    AcceptedLine accepted;
    EditorSession session(prompt, accepted);
    const int input = fileno(rl_instream);
    while (!accepted.done)
    {
        if (endingSignalSeen)
        {
            session.abandonLine("\n");
            return EditResult::EndOfInput;
        }
        if (interruptedDuringRead())
        {
            session.abandonLine(terminationRequested() ? "\n" : "^C\n");
            return EditResult::Interrupted;
        }
        if (suspendSeen)
        {
            suspendSeen = 0;
            session.leaveTerminal();
            // Not stopped after all: the line starts again below the "^Z".
            if (!signals.suspend())
                writeEditorText("\n");
            continueSeen = 1;
        }
        if (continueSeen)
        {
            continueSeen = 0;
            session.returnToTerminal();
        }
        if (resizeSeen)
        {
            // The line is drawn again for the new width; wrapped at the old one it would be garbled.
            resizeSeen = 0;
            rl_resize_terminal();
        }
        pollfd ready = {input, POLLIN, 0};
        if (ppoll(&ready, 1, nullptr, signals.waitMask()) < 0)
        {
            if (errno == EINTR)
                continue;
            return EditResult::EndOfInput;
        }
        if (ready.revents & POLLNVAL)
            return EditResult::EndOfInput;
        rl_callback_read_char();
    }
    if (!accepted.text)
        return EditResult::EndOfInput;
    out = std::move(*accepted.text);
    return EditResult::Line;
}

// Creates the file, readable by its owner only, when it does not exist yet.
bool ensurePrivateFile(const std::string& path)
{
    int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return false;
    close(descriptor);
    return true;
}

} // namespace

void setCompletionSource(CompletionSource source)
{
    completionSource = std::move(source);
}

EditResult editLine(const std::string& prompt, std::string& out)
{
    prepareReadline();
    EditResult result;
    bool endsProgram;
    interruptsAtReadStart = interruptCount();
    {
        // Outside the interactive loop Ctrl+C ends the program, but only once the terminal is
        // restored; a counted Ctrl+C (the loop's) ends the read alone.
        InterruptModeScope interrupts(InterruptMode::EndRead);
        SignalScope signals;
        endsProgram = interrupts.endsProgram();
        result = runEditor(prompt, out, signals);
    }
    // The terminal is restored by now, and the signals' own actions are back: end the way the
    // signal always does (128 + its number to the shell).
    if (int ending = endingSignalSeen)
    {
        std::raise(ending);
        std::_Exit(128 + ending);
    }
    if (result == EditResult::Interrupted && endsProgram)
        endProgramByInterrupt();
    return result;
}

void writeEditorText(std::string_view text)
{
    prepareReadline();
    std::fwrite(text.data(), 1, text.size(), rl_outstream);
    std::fflush(rl_outstream);
}

std::string markInvisibleSequences(std::string_view prompt)
{
    std::string marked;
    marked.reserve(prompt.size() + 8);
    size_t i = 0;
    while (i < prompt.size())
    {
        size_t escape = prompt.find('\x1b', i);
        marked.append(prompt.substr(i, escape - i));
        if (escape == std::string_view::npos)
            break;
        size_t end = escapeSequenceEnd(prompt, escape);
        marked += RL_PROMPT_START_IGNORE;
        marked.append(prompt.substr(escape, end - escape));
        marked += RL_PROMPT_END_IGNORE;
        i = end;
    }
    return marked;
}

namespace {
// The history readline holds now; it has one list, filled from the active history's entries.
const InputHistory* activeHistory = nullptr;
} // namespace

InputHistory::InputHistory(std::optional<std::string> path) : m_path(std::move(path))
{
    prepareReadline();
    stifle_history(kLimit);
    if (m_path && !ensurePrivateFile(*m_path))
        m_path.reset();
    // A file kept from an older version, or copied in, may be readable by others.
    if (m_path)
        tightenPermissions(*m_path, 0600);
    if (m_path)
    {
        clear_history();
        read_history(m_path->c_str());
        // The file only grows between runs; cut it back to what is kept.
        if (history_length >= kLimit)
            write_history(m_path->c_str());
        m_entries.reserve(static_cast<size_t>(history_length));
        for (int i = 0; i < history_length; ++i)
            m_entries.emplace_back(history_get(history_base + i)->line);
    }
    activeHistory = nullptr;
    activate();
}

InputHistory::~InputHistory()
{
    if (activeHistory == this)
    {
        clear_history();
        activeHistory = nullptr;
    }
}

void InputHistory::activate()
{
    if (activeHistory == this)
        return;
    clear_history();
    for (const std::string& entry : m_entries)
        add_history(entry.c_str());
    using_history();
    activeHistory = this;
}

void InputHistory::record(const std::string& input)
{
    if (input.empty() || (!m_entries.empty() && m_entries.back() == input))
        return;
    activate();
    m_entries.push_back(input);
    if (m_entries.size() > static_cast<size_t>(kLimit))
        m_entries.erase(m_entries.begin());
    add_history(input.c_str());
    using_history();
    if (m_path)
        append_history(1, m_path->c_str());
}
