// Process-wide set-up that must happen before anything else runs.
#pragma once

// Puts the process into a UTF-8 locale and makes a closed peer or pipe an ordinary
// write error instead of a fatal SIGPIPE. The flags are kept for the callers' sake;
// both set-ups always happen.
void InitOrvaneProcess(bool initLocale, bool ignoreBrokenPipe);

// Initialises libcurl once for the process; false when HTTP cannot be used.
bool InitializeLibCURL(const char* sslBackend);
