// The calling thread's last failure in the platform and HTTP layers: what failed, the system's errno,
// the peer a connection went to and the failure in words. The layer that sees the cause fills it;
// the code that writes the report reads it there, so no text buffer travels between the layers.
#pragma once

// What failed. The file codes carry an errno; the connection codes name the peer, and their text is
// the reason in words that the HTTP module writes as its note (HTTPaccessReason.h).
enum LastErrorCode {
    LastError_None,
    LastError_File,            // a call of the file layer (FileSystem.h)
    LastError_Path,            // examining a local path (LocalPath.h)
    LastError_Resolve,         // the peer's name does not resolve
    LastError_Refused,         // the peer refused the connection
    LastError_Connect,         // the connect failed otherwise
    LastError_ConnectTimedOut, // the connect had no outcome within the time-out
    LastError_ReceiveTimedOut, // no byte arrived within the time-out
    LastError_SendTimedOut,    // the peer took no byte within the time-out
    LastError_Certificate,     // the server's certificate did not verify
    LastError_Tls,             // the TLS handshake or its set-up failed
};

constexpr int kLastErrorHostSize = 256;
constexpr int kLastErrorTextSize = 320;

struct LastError {
    LastErrorCode code;
    int sysErrno;                  // errno of the failed call; 0 when there is none
    char host[kLastErrorHostSize]; // the peer's host name ("" when the failure has no peer), cut to fit
    int port;                      // the peer's port
    char text[kLastErrorTextSize]; // the failure in words, cut to fit; "" when none
};

// The calling thread's record; valid for the thread's life. Starts as LastError_None with empty texts.
const LastError* LastError_Get();

// Records a failure of a system call: the code, the errno and its text (strerror).
void LastError_SetErrno(LastErrorCode code, int sysErrno);

// Records a failure with its peer (host may be nullptr) and its text (may be nullptr).
void LastError_Set(LastErrorCode code, int sysErrno, const char* host, int port, const char* text);

// Back to LastError_None with empty texts.
void LastError_Clear();
