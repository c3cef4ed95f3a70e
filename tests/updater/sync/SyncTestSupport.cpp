// Helpers for the synchronisation tests (see SyncTestSupport.h).
#include "SyncTestSupport.h"

#include "updater/packlist/PackingListDate.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives the tests a malloc that fails once on request, a scratch current directory, file helpers,
// a scripted HTTP peer and captured standard streams. The peer's two transport callbacks share one
// pending answer: Send chooses and queues it, Receive drains it, so a request must go out before
// anything can be read. A prepared run keeps a pointer to the server's transport, so the server
// must outlive the run. The armed malloc size, current directory and redirected streams belong to
// the whole process.
std::atomic<size_t> g_failSize{0};
std::atomic<bool> g_failed{false};

} // namespace

extern "C" void* __real_malloc(size_t size);

// Every malloc of the test program's own objects (the updater libraries included) comes here.
extern "C" void* __wrap_malloc(size_t size)
{
    // A failed exchange overwrites its first argument with the stored value, so a copy is used and
    // size reaches the real malloc unchanged.
    size_t expected = size;
    // Matching and disarming are one atomic step, so only one of several racing calls gets null.
    // Zero means disarmed, which is why malloc(0) must not be compared.
    if (size != 0 && g_failSize.compare_exchange_strong(expected, 0)) {
        g_failed = true;
        return nullptr;
    }
    return __real_malloc(size);
}

void FailMallocOfSize(size_t size)
{
    // Cleared before the size is armed; in the other order a failure striking between the two
    // stores would be forgotten.
    g_failed = false;
    g_failSize = size;
}

bool MallocFailed()
{
    return g_failed;
}

ScratchDir::ScratchDir()
{
    char pattern[] = "/tmp/sync-test-XXXXXX";
    if (mkdtemp(pattern) != nullptr) {
        m_path = pattern;
    }
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr) {
        m_previous = cwd;
    }
    // An empty path marks a failed set-up, and the destructor then removes nothing.
    if (!m_path.empty() && chdir(m_path.c_str()) != 0) {
        m_path.clear();
    }
}

ScratchDir::~ScratchDir()
{
    // Leaves the directory before deleting it, so the process does not stay in a removed one.
    if (!m_previous.empty() && chdir(m_previous.c_str()) != 0) {
        perror("chdir");
    }
    if (!m_path.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
}

void WriteFile(const std::string& path, const std::string& content, int64_t seconds, int mode)
{
    std::filesystem::path p(path);
    if (p.has_parent_path()) {
        std::filesystem::create_directories(p.parent_path());
    }
    // A file left read-only by an earlier call could otherwise refuse the rewrite. For a new file
    // this fails and the result is ignored.
    chmod(path.c_str(), 0644);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    if (mode >= 0) {
        chmod(path.c_str(), static_cast<mode_t>(mode));
    }
    // Times go last, because writing the content would set the modification time again.
    if (seconds != kNoTime) {
        timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path)
{
    struct stat info;
    // lstat does not follow links, so a dangling symbolic link still exists here, while ModeOf and
    // TimeOf report on a link's target.
    return lstat(path.c_str(), &info) == 0;
}

int ModeOf(const std::string& path)
{
    struct stat info;
    // The mask drops the file type and keeps the set-id and sticky bits: 0100644 becomes 0644.
    return stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

int64_t TimeOf(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_mtim.tv_sec) : -1;
}

std::vector<std::string> Leftovers(const std::string& dir)
{
    std::vector<std::string> found;
    std::error_code ignored;
    for (const auto& item : std::filesystem::recursive_directory_iterator(dir, ignored)) {
        if (item.path().filename() == "..pakfetch" || item.path().parent_path().filename() == "..pakfetch") {
            found.push_back(item.path().string());
        }
    }
    return found;
}

std::string HttpDate(int64_t seconds)
{
    char text[64];
    PackingList_FormatDate(seconds, text, sizeof text);
    return text;
}

std::string EntryLine(const std::string& path, size_t size, int64_t seconds, int mode)
{
    char tail[32];
    snprintf(tail, sizeof tail, " %o\n", static_cast<unsigned>(mode));
    return "./" + path + " " + std::to_string(size) + " " + HttpDate(seconds) + tail;
}

RouteServer::RouteServer()
{
    m_transport.Send = Send;
    m_transport.Receive = Receive;
    m_transport.context = this;
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 lets the kernel choose a free port, which getsockname reads back. The kernel
    // completes connects into the backlog without an accept. If a step fails, m_port stays 0.
    if (m_listener >= 0 && bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(m_listener, 256) == 0 &&
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        m_port = ntohs(address.sin_port);
    }
}

RouteServer::~RouteServer()
{
    if (m_listener >= 0) {
        close(m_listener);
    }
}

void RouteServer::Add(const std::string& path, const std::string& response)
{
    // The key is the request target with its leading slash, whereas Url adds that slash itself:
    // Add("/a") answers Url("a").
    m_routes[path].push_back(response);
}

void RouteServer::Attach(HTTPaccess* http)
{
    http->conn.transport = &m_transport;
}

std::string RouteServer::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + "/" + path;
}

std::vector<std::string> RouteServer::RequestLines() const
{
    std::vector<std::string> lines;
    for (const std::string& request : m_requests) {
        lines.push_back(request.substr(0, request.find("\r\n")));
    }
    return lines;
}

std::string RouteServer::Ok(const std::string& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string RouteServer::Cut(const std::string& body, size_t keep)
{
    std::string whole = Ok(body);
    // The difference of the sizes is the length of the head. Keeping 3 of 10 bytes still announces
    // Content-Length: 10, so the reader sees the body end early.
    return whole.substr(0, whole.size() - body.size() + keep);
}

std::string RouteServer::Status(int code)
{
    return "HTTP/1.1 " + std::to_string(code) + " Status\r\nContent-Length: 0\r\n\r\n";
}

int RouteServer::Send(void* context, SOCKET sock, const char* data, int length)
{
    RouteServer* self = static_cast<RouteServer*>(context);
    std::string request(data, static_cast<size_t>(length));
    self->m_requests.push_back(request);
    // A new connection (told by its local port, as descriptors are reused) starts without what an
    // old one left unread.
    sockaddr_in local = {};
    socklen_t localLength = sizeof local;
    getsockname(sock, reinterpret_cast<sockaddr*>(&local), &localLength);
    int port = ntohs(local.sin_port);
    if (sock != self->m_sock || port != self->m_localPort) {
        self->m_pending.clear();
        self->m_sock = sock;
        self->m_localPort = port;
        self->m_connections += 1;
    }
    std::string target;
    size_t space = request.find(' ');
    if (space != std::string::npos) {
        size_t end = request.find(' ', space + 1);
        target = request.substr(space + 1, end - space - 1);
    }
    size_t scheme = target.find("://");
    if (scheme != std::string::npos) {
        size_t slash = target.find('/', scheme + 3);
        target = slash == std::string::npos ? "/" : target.substr(slash);
    }
    auto route = self->m_routes.find(target);
    if (route == self->m_routes.end()) {
        self->m_pending += Status(404);
        return length;
    }
    // With two answers, n = 0, 1, 2 picks answers 0, 1, 1. Routes are created only by Add, so the
    // list is not empty and size() - 1 cannot wrap.
    size_t n = self->m_served[target]++;
    const std::vector<std::string>& answers = route->second;
    std::string answer = answers[n < answers.size() ? n : answers.size() - 1];
    self->m_pending += answer;
    return length;
}

int RouteServer::Receive(void* context, SOCKET sock, char* data, int length)
{
    RouteServer* self = static_cast<RouteServer*>(context);
    // Forgetting the socket makes the next Send count as a new connection, even on the same
    // descriptor and port.
    if (sock != self->m_sock || self->m_pending.empty()) {
        // The answer is used up: the peer has closed (a cut answer ends here).
        self->m_sock = 0;
        return 0;
    }
    // What does not fit stays queued: 10 pending bytes read 4 at a time give 4, 4, 2 and then 0.
    size_t n = self->m_pending.size() < static_cast<size_t>(length) ? self->m_pending.size()
                                                                    : static_cast<size_t>(length);
    memcpy(data, self->m_pending.data(), n);
    self->m_pending.erase(0, n);
    return static_cast<int>(n);
}

bool TestRun::Prepare(RouteServer* server, const std::string& path, int statusLines,
                      const std::string& prefixText, int mask, const char* user, const char* password)
{
    HTTPaccess_Init(&http, buffer, sizeof buffer);
    server->Attach(&http);
    Reporter_Init(Reporter_Process(), statusLines, 0);
    url = server->Url(path);
    prefix = prefixText;
    char* uri = nullptr;
    if (HTTPaccess_SetURL(&http, &url[0], nullptr, &uri) != nullptr) {
        return false;
    }
    http.target.user = user;
    http.target.password = password;
    options = RunOptions{prefix.c_str(), mask, nullptr, 0, 0, 0, nullptr, 0, 0, 0};
    SyncState_Init(&run, &http, uri, &options);
    ready = true;
    return true;
}

TestRun::~TestRun()
{
    if (ready) {
        HTTPaccess_CloseConn(&http);
        SyncState_Free(&run);
    }
}

CapturedOutput::CapturedOutput()
{
    char outPattern[] = "/tmp/sync-out-XXXXXX";
    char errPattern[] = "/tmp/sync-err-XXXXXX";
    int outFd = mkstemp(outPattern);
    int errFd = mkstemp(errPattern);
    m_outPath = outPattern;
    m_errPath = errPattern;
    // Text buffered before the capture must reach the real streams, or it would land in the files.
    fflush(stdout);
    fflush(stderr);
    m_savedOut = dup(STDOUT_FILENO);
    m_savedErr = dup(STDERR_FILENO);
    dup2(outFd, STDOUT_FILENO);
    dup2(errFd, STDERR_FILENO);
    close(outFd);
    close(errFd);
}

CapturedOutput::~CapturedOutput()
{
    Finish();
    unlink(m_outPath.c_str());
    unlink(m_errPath.c_str());
}

void CapturedOutput::Finish()
{
    // A second pass would restore from descriptors already closed, whose numbers may by then be in
    // use elsewhere.
    if (m_finished) {
        return;
    }
    m_finished = true;
    // Flushed while the descriptors still lead to the files; after the dup2 calls the buffered
    // rest would miss the capture.
    fflush(stdout);
    fflush(stderr);
    dup2(m_savedOut, STDOUT_FILENO);
    dup2(m_savedErr, STDERR_FILENO);
    close(m_savedOut);
    close(m_savedErr);
}

std::string CapturedOutput::Out()
{
    Finish();
    return ReadFile(m_outPath);
}

std::string CapturedOutput::Err()
{
    Finish();
    return ReadFile(m_errPath);
}
