// The HTTP client against scripted loopback servers, hostile ones among them
// (counts past 2^31, silent and trickling servers, header floods, short and
// long bodies) and a scripted SOCKS proxy.
#include "net/HttpClient.h"
#include "net/NetTestUtil.h"

#include <QBuffer>
#include <QDate>

#include <gtest/gtest.h>

#include <array>
#include <climits>

using namespace nettest;

namespace {

// A server that records each request (header and any body announced by
// Content-Length) and answers with the scripted bytes; the reply with index
// KeepOpen is followed by waiting for the client to close.
struct ScriptedHttp {
    std::vector<std::string> Requests;
    std::mutex M;
    std::unique_ptr<ScriptedPeer> Peer;

    ScriptedHttp(std::vector<std::string> Replies, int KeepOpen = -1)
    {
        Peer = std::make_unique<ScriptedPeer>(
            [this, Replies, KeepOpen](int fd, int i) {
                std::string req = ReadUntil(fd, "\r\n\r\n");
                if (req.find("Host:") == std::string::npos) // a line emptied by OnCommand
                    req += ReadUntil(fd, "\r\n\r\n");
                const size_t cl = req.find("Content-Length: ");
                if (cl != std::string::npos)
                    req += ReadExactly(fd, std::stoul(req.substr(cl + 16)));
                {
                    std::lock_guard<std::mutex> lock(M);
                    Requests.push_back(req);
                }
                SendAll(fd, Replies[static_cast<size_t>(i) % Replies.size()]);
                if (KeepOpen == i)
                    ReadAll(fd, 15000); // until the client closes
                return false;
            },
            static_cast<int>(Replies.size()));
    }
    std::string Request(size_t i)
    {
        std::lock_guard<std::mutex> lock(M);
        return i < Requests.size() ? Requests[i] : std::string();
    }
    std::string Url(const std::string &Path = "/") const { return "http://127.0.0.1:" + Peer->PortStr() + Path; }
};

// Sends Head, then Unit again and again until the client goes away.
ScriptedPeer::Script Flood(std::string Head, std::string Unit, int PauseUs = 0)
{
    return [Head, Unit, PauseUs](int Fd, int) {
        ReadUntil(Fd, "\r\n\r\n");
        SendAll(Fd, Head);
        for (int i = 0; i < 2000000; ++i) {
            if (::send(Fd, Unit.data(), Unit.size(), MSG_NOSIGNAL) <= 0)
                break;
            if (PauseUs)
                ::usleep(static_cast<useconds_t>(PauseUs));
        }
        return false;
    };
}

// Reads the request, answers with Head and says no more until the client goes.
ScriptedPeer::Script SendAndWait(std::string Head)
{
    return [Head](int Fd, int) {
        ReadUntil(Fd, "\r\n\r\n");
        SendAll(Fd, Head);
        ReadAll(Fd, 15000);
        return false;
    };
}

// A client with its completion recorder and a body buffer.
struct Client {
    Client()
    {
        h.OnRequestDone = [this](THttpClient *c, THttpRequest k, uint16_t e) {
            ++Count;
            Kind = k;
            Error = e;
            StateAtDone = c->State();
        };
        body.open(QIODevice::ReadWrite);
        h.RcvdStream = &body;
    }
    bool Wait(int n = 1) { return PumpUntil([&] { return Count >= n; }); }
    // Starts a request of Url and waits for its completion.
    bool Get(const std::string &Url, THttpRequest Rq = httpRqGet)
    {
        const int before = Count;
        h.URL = Url;
        h.DoRequestAsync(Rq);
        return Wait(before + 1);
    }
    std::string Body() const { return body.data().toStdString(); }

    THttpClient h;
    QBuffer body;
    int Count = 0;
    THttpRequest Kind = httpRqNone;
    int Error = -1;
    THttpState StateAtDone = httpStAborting;
};

class HttpClient : public ::testing::Test, protected Client {};

class TestSocket : public TNetSocket {
public:
    void StartCountAt(int64_t N) { FReadCount = N; }
};

} // namespace

TEST(HttpUrl, SplittingAndRelativeForms)
{
    // URL, the path before (relative forms resolve against it), then protocol,
    // user, password, host, port and path after.
    const std::array<std::string, 8> cases[] = {
        {"http://user:pw@example.org:8080/a/b?q=1", "", "http", "user", "pw", "example.org", "8080", "/a/b?q=1"},
        {"example.org?x=1", "", "", "", "", "example.org", "", "?x=1"},
        {"/only/path", "", "http", "", "", "", "", "/only/path"},
        {"./d.html", "/a/b/c.html", "", "", "", "", "", "/a/b/d.html"},
        {"../../x", "/a/b/c.html", "", "", "", "", "", "/x"},
        {"../../../../x", "/a/b/c.html", "", "", "", "", "", "/x"},
        {"mailto:someone@example.org", "", "mailto", "someone", "", "example.org", "", ""},
        {"Host:81", "", "", "", "", "Host", "81", ""},
    };
    for (const auto &c : cases) {
        std::array<std::string, 6> got;
        got[5] = c[1];
        ParseURL(c[0], got[0], got[1], got[2], got[3], got[4], got[5]);
        EXPECT_EQ(got, (std::array<std::string, 6>{c[2], c[3], c[4], c[5], c[6], c[7]})) << c[0];
    }
}

TEST(HttpUrl, Base64RoundTrip)
{
    EXPECT_EQ(Base64Encode("user:pw"), "dXNlcjpwdw==");
    EXPECT_EQ(Base64Encode(""), "");
    EXPECT_EQ(Base64Encode("ab"), "YWI=");
    for (size_t n = 0; n < 70; ++n) {
        std::string s;
        for (size_t i = 0; i < n; ++i)
            s += static_cast<char>(i * 37 + n);
        EXPECT_EQ(Base64Decode(Base64Encode(s)), s);
    }
}

TEST(HttpUrl, UuencodeMatchesPythonsBinascii)
{
    QStringList hex;
    std::vector<std::string> inputs;
    for (size_t n : {0, 1, 2, 3, 4, 44, 45, 46, 90, 91, 200}) {
        std::string s;
        for (size_t i = 0; i < n; ++i)
            s += static_cast<char>(i % 5 == 0 ? 0 : i % 7 == 0 ? 0xFF : (i * 151 + n * 7) & 0xFF);
        inputs.push_back(s);
        hex << QString::fromLatin1(QByteArray::fromStdString(s).toHex());
    }
    QProcess py;
    py.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    py.start("/usr/bin/python3",
             QStringList{"-c", "import binascii, sys\n"
                               "for h in sys.argv[1:]:\n"
                               "    d = bytes.fromhex(h)\n"
                               "    print(b''.join(binascii.b2a_uu(d[i:i + 45], backtick=True)\n"
                               "                   for i in range(0, max(len(d), 1), 45)).hex())\n"}
                 + hex);
    ASSERT_TRUE(py.waitForFinished(30000));
    const QList<QByteArray> want = py.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(want.size(), static_cast<qsizetype>(inputs.size()));
    for (size_t i = 0; i < inputs.size(); ++i)
        EXPECT_EQ(UuEncode(inputs[i]), QByteArray::fromHex(want[static_cast<qsizetype>(i)]).toStdString())
            << inputs[i].size() << " bytes";
    EXPECT_EQ(UuEncode("Cat"), "#0V%T\n");
}

TEST_F(HttpClient, StatusLengthBodyAndExactRequestHeader)
{
    ScriptedHttp srv({"HTTP/1.0 200 OK\r\nContent-Length: 5\r\nContent-Type: Text/Plain\r\n\r\nhello"});
    h.URL = "http://joe:secret@127.0.0.1:" + srv.Peer->PortStr();
    h.OnCommand = [](THttpClient *, std::string &s) {
        if (s.rfind("Accept:", 0) == 0)
            s.clear(); // leaves just CR LF for the line
    };
    h.GetAsync();
    EXPECT_THROW(h.GetAsync(), EHttpException);
    ASSERT_TRUE(Wait());
    EXPECT_EQ(std::tuple(Error, Kind, StateAtDone, h.StatusCode, h.ContentLength, h.RcvdCount),
              std::tuple(0, httpRqGet, httpStReady, 200, int64_t(5), int64_t(5)));
    EXPECT_EQ(std::tuple(h.ReasonPhrase, h.ContentType, Body(), h.DocName),
              std::tuple("OK", "text/plain", "hello", "document.htm"));
    ASSERT_EQ(h.RcvdHeader.size(), 3u);
    EXPECT_EQ(h.RcvdHeader[0], "HTTP/1.0 200 OK");
    EXPECT_EQ(srv.Request(0), "GET / HTTP/1.0\r\n\r\nUser-Agent: Mozilla/3.0 (compatible)\r\nHost: 127.0.0.1:" +
                                  srv.Peer->PortStr() + "\r\n"
                              "Authorization: Basic am9lOnNlY3JldA==\r\n\r\n");
}

// Replies that end without an error: what the client makes of each.
TEST_F(HttpClient, StatusTypeLengthAndDocumentName)
{
    const std::string big(50000, 'b'), page = "<html>\r\n<body>\n  line\r\n\r\n</body></html>";
    const struct {
        std::string reply, path;
        int status;
        std::string reason, type;
        int64_t length;
        std::string body, docName;
        bool keepOpen; // the server keeps its end open after the reply
    } cases[] = {
        // Ends at the blank line although the server keeps its end open.
        {"HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n", "/first", 204, "No Content", "", 0, "", "first", true},
        {"HTTP/1.0 200 Fine\nX-Thing: 1\n\n" + big, "/x/prog.exe", 200, "Fine", "", -1, big, "prog.exe", false},
        {page, "/page.exe", 0, "", "text/html", -1, page, "", false}, // no header: every byte kept
        // An error status closes after the header.
        {"HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\n\r\nsorry", "/missing.exe", 404, "Not Found",
         "text/html", -1, "sorry", "missing.htm", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        ScriptedHttp srv({c.reply}, c.keepOpen ? 0 : -1);
        body.buffer().clear();
        body.seek(0);
        ASSERT_TRUE(Get(srv.Url(c.path)));
        EXPECT_EQ(
            std::tuple(Error, h.StatusCode, h.ContentType, h.ContentLength, Body(), h.CtrlSocket().State()),
            std::tuple(0, c.status, c.type, c.length, c.body, wsClosed));
        if (!c.reason.empty()) {
            EXPECT_EQ(std::tuple(h.ReasonPhrase, h.DocName), std::tuple(c.reason, c.docName));
        }
    }
}

TEST_F(HttpClient, LookupAndConnectFailures)
{
    struct Case {
        std::string url;
        bool unresolvable;
        int error; // -1: any error
        std::string reason; // empty: not checked
    };
    const std::vector<Case> cases{
        {"http://127.0.0.1:" + std::to_string(FreePort()) + "/", false, 10061, "Connection refused (Error #10061)"},
        {"http://no-such-host.invalid/", true, 11001, "can't resolve hostname to IP address"},
        {"http://127.0.0.1:70000/", false, -1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        if (c.unresolvable)
            NetSocketSetResolver([](const std::string &, std::vector<uint32_t> &) { return int(WSAHOST_NOT_FOUND); });
        Client k;
        const bool done = k.Get(c.url);
        NetSocketSetResolver(nullptr);
        ASSERT_TRUE(done);
        if (c.error < 0) {
            EXPECT_NE(k.Error, 0);
        } else {
            EXPECT_EQ(k.Error, c.error);
        }
        EXPECT_EQ(k.h.StatusCode, 404);
        if (!c.reason.empty()) {
            EXPECT_EQ(k.h.ReasonPhrase, c.reason);
        }
    }
    // Line breaks in the URL or a header value would inject header lines.
    h.URL = "http://127.0.0.1/a\r\nX-Injected: 1";
    try {
        h.GetAsync();
        ADD_FAILURE();
    } catch (const EHttpException &e) {
        EXPECT_EQ(e.ErrorCode, httperrBadValue);
    }
    EXPECT_EQ(h.State(), httpStReady);
    h.URL = "http://127.0.0.1/";
    h.Agent = "evil\nHost: other";
    EXPECT_THROW(h.GetAsync(), EHttpException);
}

TEST_F(HttpClient, RedirectsRelativeAbsoluteAndCapped)
{
    ScriptedHttp target({"HTTP/1.0 200 OK\r\n\r\narrived"});
    const std::string absolute = "http://localhost:" + target.Peer->PortStr() + "/final";
    ScriptedHttp first({"HTTP/1.0 302 Moved\r\nLocation: next.html\r\n\r\nignored",
                        "HTTP/1.0 302 Moved\r\nLocation: /other/step\r\n\r\n",
                        "HTTP/1.0 301 Moved\r\nLocation: " + absolute + "\r\n\r\n"});
    int changes = 0;
    h.OnLocationChange = [&](THttpClient *) { ++changes; };
    ASSERT_TRUE(Get("http://alice:pw@127.0.0.1:" + first.Peer->PortStr() + "/dir/start.html"));
    EXPECT_EQ(std::tuple(Error, h.StatusCode, changes, Body(), h.Location),
              std::tuple(0, 200, 3, "arrived", absolute));
    EXPECT_EQ(first.Request(1).substr(0, 29), "GET /dir/next.html HTTP/1.0\r\n");
    EXPECT_EQ(first.Request(2).substr(0, 26), "GET /other/step HTTP/1.0\r\n");
    EXPECT_NE(first.Request(2).find("Authorization: Basic"), std::string::npos);
    // Another host: the credentials from the first URL stay behind.
    EXPECT_EQ(target.Request(0).find("Authorization"), std::string::npos);
    EXPECT_NE(target.Request(0).find("Host: localhost:" + target.Peer->PortStr() + "\r\n"), std::string::npos);

    std::vector<std::string> loop(THttpClient::MaxRedirects + 1, "HTTP/1.0 302 Again\r\nLocation: /again\r\n\r\n");
    ScriptedHttp looping(loop);
    Client k;
    ASSERT_TRUE(k.Get(looping.Url("/again")));
    EXPECT_EQ(k.Error, httperrTooManyRedirects);
}

TEST_F(HttpClient, PostSendsTheStreamAndFollowsAsGet)
{
    ScriptedHttp srv({"HTTP/1.0 200 OK\r\n\r\nposted"});
    QBuffer send;
    const QByteArray payload(20000, 'p');
    send.setData(payload);
    send.open(QIODevice::ReadOnly);
    h.SendStream = &send;
    h.URL = srv.Url("/submit");
    h.DoRequestAsync(httpRqPost);
    ASSERT_TRUE(Wait());
    EXPECT_EQ(Error, 0);
    EXPECT_EQ(Kind, httpRqPost);
    EXPECT_EQ(h.SentCount, 20000);
    const std::string req = srv.Request(0);
    EXPECT_EQ(req.substr(0, 29), "POST /submit HTTP/1.0\r\nAccept");
    EXPECT_NE(req.find("Content-Type: application/x-www-form-urlencoded\r\n"), std::string::npos);
    EXPECT_NE(req.find("Content-Length: 20000\r\n"), std::string::npos);
    EXPECT_EQ(req.substr(req.size() - 20000), payload.toStdString());

    THttpClient empty;
    EXPECT_THROW(empty.DoRequestAsync(httpRqPost), EHttpException);
}

TEST_F(HttpClient, SocksSettingsServeEveryRequest)
{
    // A SOCKS 4 proxy that answers each request itself; the target port is
    // closed, so a request that bypassed the proxy would be refused.
    std::atomic<int> viaProxy{0};
    ScriptedPeer proxy(
        [&](int fd, int) {
            ReadExactly(fd, 8);
            ReadUntil(fd, std::string(1, '\0'));
            SendAll(fd, std::string("\0\x5a\0\0\0\0\0\0", 8));
            ReadUntil(fd, "\r\n\r\n");
            ++viaProxy;
            SendAll(fd, "HTTP/1.0 200 OK\r\n\r\nproxied");
            return false;
        },
        2);
    h.SetSocksServer("127.0.0.1");
    h.SetSocksPort(proxy.PortStr());
    h.SetSocksLevel("4");
    h.URL = "http://127.0.0.1:" + std::to_string(FreePort()) + "/";
    for (int i = 1; i <= 2; ++i) {
        h.GetAsync();
        ASSERT_TRUE(Wait(i));
        EXPECT_EQ(Error, 0);
        EXPECT_EQ(h.StatusCode, 200);
    }
    EXPECT_EQ(viaProxy, 2);
}

TEST_F(HttpClient, ProxyGetsTheAbsoluteUrlOnEveryRequest)
{
    ScriptedHttp proxy({"HTTP/1.0 200 OK\r\n\r\none", "HTTP/1.0 200 OK\r\n\r\ntwo"});
    h.Proxy = "127.0.0.1";
    h.ProxyPort = proxy.Peer->PortStr();
    h.ProxyUsername = "pu";
    h.ProxyPassword = "pp";
    // The origin's name is never looked up: only the proxy is contacted.
    ASSERT_TRUE(Get("http://origin.invalid:8080/a/b.txt"));
    EXPECT_EQ(Error, 0);
    ASSERT_TRUE(Get("http://origin.invalid/c"));
    EXPECT_EQ(Error, 0);
    EXPECT_EQ(Body(), "onetwo");
    EXPECT_EQ(proxy.Request(0).rfind("GET http://origin.invalid:8080/a/b.txt HTTP/1.0\r\n", 0), 0u);
    EXPECT_NE(proxy.Request(0).find("Host: origin.invalid:8080\r\n"), std::string::npos);
    EXPECT_NE(proxy.Request(0).find("Proxy-Authorization: Basic " + Base64Encode("pu:pp") + "\r\n"),
              std::string::npos);
    EXPECT_EQ(proxy.Request(1).rfind("GET http://origin.invalid/c HTTP/1.0\r\n", 0), 0u);
}

TEST_F(HttpClient, LookupThatCannotStartEndsTheRequest)
{
    int socketErrors = 0;
    h.OnSocketError = [&](TCustomNetSocket *) { ++socketErrors; };
    ASSERT_TRUE(Get("http://" + std::string(300, 'h') + "/"));
    EXPECT_NE(Error, 0);
    EXPECT_EQ(h.StatusCode, 404);
    EXPECT_EQ(socketErrors, 1);
    PumpBriefly();
    EXPECT_EQ(Count, 1);
}

TEST_F(HttpClient, SynchronousRequestRaisesForErrorStatus)
{
    ScriptedHttp srv({"HTTP/1.0 200 OK\r\n\r\nsync", "HTTP/1.0 399 Odd\r\n\r\n", "HTTP/1.0 400 Bad Request\r\n\r\nno"});
    h.URL = srv.Url();
    h.DoRequestSync(httpRqGet);
    EXPECT_EQ(Body(), "sync");
    EXPECT_NO_THROW(h.DoRequestSync(httpRqGet)) << "below 400 is no error";
    try {
        h.DoRequestSync(httpRqGet);
        ADD_FAILURE() << "400 is an error";
    } catch (const EHttpException &e) {
        EXPECT_EQ(e.ErrorCode, 400);
        EXPECT_STREQ(e.what(), "Bad Request");
    }
}

TEST_F(HttpClient, ExceptionInAHandlerFailsTheRequest)
{
    ScriptedHttp srv({"HTTP/1.0 200 OK\r\n\r\n" + std::string(100000, 'd')});
    h.OnDocData = [](THttpClient *, const char *, int) { throw std::runtime_error("disk full"); };
    ASSERT_TRUE(Get(srv.Url()));
    EXPECT_EQ(Error, httperrHandlerFailed);
    EXPECT_EQ(h.ReasonPhrase, "disk full");
}

TEST_F(HttpClient, EveryOptionalHeaderLineInOrder)
{
    ScriptedHttp srv({"HTTP/1.0 206 Partial\r\nContent-Range: bytes 10-19/100\r\nAccept-Ranges: bytes\r\n"
                      "Set-Cookie: a=b\r\nContent-Length: 10\r\n\r\n0123456789"});
    std::vector<std::string> cookies;
    h.OnCookie = [&](THttpClient *, const std::string &c, bool &) { cookies.push_back(c); };
    h.URL = srv.Url("/f.bin");
    h.Sender = "me@example.org";
    h.Reference = "http://ref.example/";
    h.AcceptLanguage = "sk, en";
    h.NoCache = true;
    h.Cookie = "session=1";
    h.ContentRangeBegin = "10";
    h.ContentRangeEnd = "19";
    h.ModifiedSince = QDate(1899, 12, 30).daysTo(QDate(2026, 12, 6)) + (10 * 3600 + 20 * 60 + 30) / 86400.0;
    h.OnBeforeHeaderSend = [](THttpClient *, const std::string &method, std::vector<std::string> &lines) {
        EXPECT_EQ(method, "GET");
        lines.push_back("X-Extra: 1");
    };
    h.GetAsync();
    ASSERT_TRUE(Wait());
    EXPECT_EQ(Error, 0);
    EXPECT_EQ(srv.Request(0), "GET /f.bin HTTP/1.0\r\n"
                              "From: me@example.org\r\n"
                              "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"
                              "Referer: http://ref.example/\r\n"
                              "Accept-Language: sk, en\r\n"
                              "User-Agent: Mozilla/3.0 (compatible)\r\n"
                              "Host: 127.0.0.1:" +
                                  srv.Peer->PortStr() +
                                  "\r\n"
                              "Pragma: no-cache\r\n"
                              "If-Modified-Since: Sun, 06 Dec 2026 10:20:30 GMT\r\n"
                              "Cookie: session=1\r\n"
                              "Range: bytes=10-19\r\n"
                              "X-Extra: 1\r\n\r\n");
    // The range is set again from the reply.
    EXPECT_EQ(std::tuple(h.ContentRangeBegin, h.ContentRangeEnd, h.AcceptRanges()),
              std::tuple("10", "19", "bytes"));
    EXPECT_EQ(cookies, std::vector<std::string>{"a=b"});
    EXPECT_EQ(h.RcvdCount, 10);
}

TEST_F(HttpClient, EveryTruncationOfAReplyEndsTheRequestOnce)
{
    const std::string full = "HTTP/1.1 301 Moved\r\nContent-Length: 7\r\nContent-Range: bytes 1-2/3\r\n"
                             "Content-Type: text/html\r\n\r\n<html>x";
    std::vector<std::string> replies;
    for (size_t n = 0; n <= full.size(); ++n)
        replies.push_back(full.substr(0, n));
    ScriptedHttp srv(replies);
    for (size_t n = 0; n <= full.size(); ++n) {
        SCOPED_TRACE(n);
        h.URL = srv.Url();
        h.GetAsync();
        ASSERT_TRUE(Wait(static_cast<int>(n) + 1));
        EXPECT_EQ(h.State(), httpStReady);
        // Only the whole reply, its announced body included, ends without an error.
        EXPECT_EQ(Error == 0, n == full.size()) << Error;
    }
    PumpBriefly();
    EXPECT_EQ(Count, static_cast<int>(full.size()) + 1);
}

// A reset ends the request with its own reason, wherever in the reply it
// comes; a short body found after it does not take its place.
TEST(HttpLimits, AResetNamesItselfAsTheReason)
{
    for (const std::string &sent : {std::string("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n"),
                                     std::string("HTTP/1.0 200 OK\r\n\r\nsome of the body"),
                                     std::string("HTTP/1.0 200 OK\r\nContent-Length: 500\r\n\r\nsome of the body")}) {
        SCOPED_TRACE(sent);
        ScriptedPeer peer([sent](int Fd, int) {
            ReadUntil(Fd, "\r\n\r\n");
            SendAll(Fd, sent);
            ::usleep(50000); // the bytes before the reset are read as such
            ResetClose(Fd);
            return true;
        });
        Client c;
        ASSERT_TRUE(c.Get("http://127.0.0.1:" + peer.PortStr() + "/"));
        EXPECT_EQ(std::tuple(c.Error, c.h.ReasonPhrase, c.h.StatusCode),
                  std::tuple(WSAECONNRESET, "Connection reset by peer (Error #10054)", 200));
    }
}

TEST(HttpLimits, CountsPassTwoGiBInSixtyFourBits)
{
    const int64_t nearLimit = int64_t(INT_MAX) - 1000, length = (int64_t(1) << 31) + 50;
    const std::string chunk(100000, 'd');
    // No length: the body runs to the close; the count starts near 2^31.
    {
        ScriptedHttp srv({"HTTP/1.0 200 OK\r\n\r\n" + chunk});
        Client c;
        c.h.OnDocBegin = [&](THttpClient *h) { h->RcvdCount = nearLimit; };
        ASSERT_TRUE(c.Get(srv.Url()));
        EXPECT_EQ(c.Error, 0);
        EXPECT_EQ(c.h.RcvdCount, nearLimit + 100000);
        EXPECT_EQ(c.Body(), chunk);
    }
    // A length beyond 2^31: read as it stands, and the body ends there.
    {
        ScriptedHttp srv({"HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n" + chunk +
                          "past the end"},
                         0);
        Client c;
        c.h.OnDocBegin = [&](THttpClient *h) { h->RcvdCount = length - int64_t(chunk.size()); };
        ASSERT_TRUE(c.Get(srv.Url()));
        EXPECT_EQ(c.Error, 0);
        EXPECT_EQ(c.h.ContentLength, length);
        EXPECT_EQ(c.h.RcvdCount, length);
        EXPECT_EQ(c.Body(), chunk) << "bytes past Content-Length are dropped";
    }
    // The socket's own count.
    ScriptedPeer peer([&](int Fd, int) {
        SendAll(Fd, chunk);
        return false;
    });
    TestSocket s;
    std::string got;
    bool closed = false;
    s.OnSessionConnected = [&](TCustomNetSocket *, uint16_t) { s.StartCountAt(nearLimit); };
    s.OnDataAvailable = [&](TCustomNetSocket *so, uint16_t) { got += so->ReceiveStr(); };
    s.OnSessionClosed = [&](TCustomNetSocket *so, uint16_t) {
        closed = true;
        EXPECT_EQ(so->ReadCount(), nearLimit + 100000);
    };
    ConnectTo(s, peer.Port());
    ASSERT_TRUE(PumpUntil([&] { return closed; }));
    EXPECT_EQ(got, chunk);
}

TEST(HttpLimits, SilentTricklingAndUnreachableServersTimeOut)
{
    // A server that sent nothing in the period is said to be silent; one
    // that sent too little, too slow.
    const std::string silent = "no data from the server for 300 ms (Error #10060)";
    const struct {
        const char *what;
        ScriptedPeer::Script script;
        std::string body, reasonStart, reasonEnd;
    } cases[] = {
        {"silent", SendAndWait(""), "", silent, ""},
        {"header a byte at a time", Flood("HTTP/1.0 200 OK\r\n", "x", 20000), "",
         "the reply came too slowly: its header did not end within 300 ms (Error #10060)", ""},
        {"body a byte at a time", Flood("HTTP/1.0 200 OK\r\n\r\n", "b", 20000), "",
         "the reply came too slowly: ", " bytes in 300 ms, fewer than 1024 (Error #10060)"},
        {"body stops flowing", SendAndWait("HTTP/1.0 200 OK\r\n\r\nsome of the body"), "some of the body", silent,
         ""},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        ScriptedPeer peer(k.script);
        Client c;
        c.h.IdleTimeout = 300;
        ASSERT_TRUE(c.Get("http://127.0.0.1:" + peer.PortStr() + "/"));
        EXPECT_EQ(std::tuple(c.Error, c.h.State()), std::tuple(WSAETIMEDOUT, httpStReady));
        const std::string &why = c.h.ReasonPhrase;
        EXPECT_EQ(why.substr(0, k.reasonStart.size()), k.reasonStart) << why;
        EXPECT_TRUE(why.ends_with(k.reasonEnd)) << why;
        if (!k.reasonEnd.empty()) { // the count said is of bytes that came
            const size_t count = std::stoul(why.substr(k.reasonStart.size()));
            EXPECT_GT(count, 0u);
            EXPECT_LT(count, THttpClient::MinBodyProgress);
        }
        EXPECT_EQ(c.Body().substr(0, k.body.size()), k.body);
    }
    // A listener whose queue is full drops the connection attempt.
    FullListener full;
    ASSERT_TRUE(full.Ready());
    Client c;
    c.h.ConnectTimeout = 300;
    ASSERT_TRUE(c.Get("http://127.0.0.1:" + std::to_string(full.Port()) + "/"));
    EXPECT_EQ(c.Error, WSAETIMEDOUT);
    EXPECT_EQ(c.h.StatusCode, 404);
    EXPECT_EQ(c.h.ReasonPhrase, "can't connect: no connection within 300 ms (Error #10060)");
    // The defaults a user would accept.
    THttpClient d;
    EXPECT_EQ(d.ConnectTimeout, 30000);
    EXPECT_EQ(d.IdleTimeout, 60000);
}

// Abort ends the request there and then: its connection is closed (the
// server sees it go), the component is ready at once, and the aborted
// request reports nothing, also where its report was already on its way.
TEST(HttpAbort, EndsTheRequestAndItsConnectionAtOnce)
{
    std::atomic<bool> closedSeen{false};
    ScriptedPeer hangs([&](int Fd, int) {
        ReadUntil(Fd, "\r\n\r\n");
        SendAll(Fd, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n");
        ReadAll(Fd, 15000); // until the client closes
        closedSeen = true;
        return false;
    });
    ScriptedHttp works({"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"}, -1);
    Client c;
    std::vector<THttpState> states;
    c.h.OnStateChange = [&](THttpClient *h) { states.push_back(h->State()); };
    c.h.URL = "http://127.0.0.1:" + hangs.PortStr() + "/";
    c.h.DoRequestAsync(httpRqGet);
    ASSERT_TRUE(PumpUntil([&] { return c.h.State() == httpStWaitingBody; }));
    c.h.Abort();
    EXPECT_EQ(c.h.State(), httpStReady);
    EXPECT_EQ(states.back(), httpStReady) << "the change to ready is told";
    EXPECT_EQ(c.h.CtrlSocket().State(), wsClosed);
    EXPECT_TRUE(PumpUntil([&] { return closedSeen.load(); }, 5000)) << "the server still holds the connection";
    PumpBriefly();
    EXPECT_EQ(c.Count, 0) << "an aborted request reports nothing";
    // The next request starts at once and ends as any other.
    ASSERT_TRUE(c.Get(works.Url()));
    EXPECT_EQ(std::tuple(c.Count, c.Error, c.Body()), std::tuple(1, 0, std::string("ok")));

    // Aborted while it connects: nothing of it comes later.
    FullListener full;
    ASSERT_TRUE(full.Ready());
    Client k;
    k.h.URL = "http://127.0.0.1:" + std::to_string(full.Port()) + "/";
    k.h.ConnectTimeout = 300;
    k.h.DoRequestAsync(httpRqGet);
    k.h.Abort();
    EXPECT_EQ(k.h.State(), httpStReady);
    PumpUntil([] { return false; }, 600); // past the connect limit
    EXPECT_EQ(k.Count, 0);

    // A request that has just ended: its report, already posted, is dropped.
    ScriptedHttp again({"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"}, -1);
    Client d;
    d.h.OnStateChange = [&](THttpClient *h) {
        if (h->State() == httpStReady)
            h->Abort();
    };
    d.h.URL = again.Url();
    d.h.DoRequestAsync(httpRqGet);
    ASSERT_TRUE(PumpUntil([&] { return d.h.State() == httpStReady; }));
    PumpBriefly();
    EXPECT_EQ(d.Count, 0);
    // Without a request there is nothing to abort.
    THttpClient idle;
    idle.Abort();
    EXPECT_EQ(idle.State(), httpStReady);
}

TEST(HttpLimits, HeaderFloodsStopAtTheBounds)
{
    for (const auto &[unit, most] : {std::pair{std::string("X-Flood: 1\r\n"), size_t(THttpClient::MaxHeaderLines)},
                                     {"X-Long: " + std::string(8000, 'l') + "\r\n", THttpClient::MaxHeaderSize / 8000 + 1}}) {
        ScriptedPeer peer(Flood("HTTP/1.0 200 OK\r\n", unit));
        Client c;
        ASSERT_TRUE(c.Get("http://127.0.0.1:" + peer.PortStr() + "/"));
        EXPECT_EQ(c.Error, httperrHeaderTooLarge);
        EXPECT_LE(c.h.RcvdHeader.size(), most);
    }
    // A header just within both bounds is read.
    std::string head = "HTTP/1.0 200 OK\r\n";
    for (int i = 3; i < THttpClient::MaxHeaderLines; ++i) // with the status, length and blank lines: the bound
        head += "X-Line: " + std::to_string(i) + "\r\n";
    ScriptedHttp srv({head + "Content-Length: 2\r\n\r\nok"}, 0);
    Client c;
    ASSERT_TRUE(c.Get(srv.Url()));
    EXPECT_EQ(c.Error, 0);
    EXPECT_EQ(c.Body(), "ok");
}

TEST(HttpLimits, BodyLengthAndStatusLineAreHeldToTheReply)
{
    const struct {
        std::string reply;
        THttpRequest rq;
        int error;
        std::string body;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabcd", httpRqGet, httperrShortBody, "abcd"},
        {"HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n", httpRqGet, httperrShortBody, ""},
        {"HTTP/1.0 200 OK\r\nContent-Length: 999999999999999999\r\n\r\nab", httpRqGet, httperrShortBody, "ab"},
        {"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nabcd", httpRqGet, 0, "abcd"},
        {"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n", httpRqHead, 0, ""},
        {"HTTP/1.0 404 Not Found\r\nContent-Length: 100\r\n\r\nsorry", httpRqGet, 0, "sorry"},
        {"Server: nothing else\r\n\r\nbody", httpRqGet, httperrBadReply, ""},
        {"\r\nbody", httpRqGet, httperrBadReply, ""},
        {"HTTP/2 200\r\n\r\nbody", httpRqGet, httperrBadReply, ""},
        {"<HTML>no header</HTML>\n", httpRqGet, 0, "<HTML>no header</HTML>\n"},
        {std::string(9000, 'x'), httpRqGet, httperrLineTooLong, ""},
        {"HTTP/1.0 2x0 Odd\r\n\r\n", httpRqGet, httperrBadReply, ""},
        {"HTTP/1.0 200 OK\r\nContent-Length: twelve\r\n\r\n", httpRqGet, httperrBadReply, ""},
        {"HTTP/1.0 200 OK\r\nContent-Length: 1000000000000000000\r\n\r\n", httpRqGet, httperrBadReply, ""}, // 19 digits
        {"HTTP/1.0 200 OK\r\nContent-Length: 5", httpRqGet, httperrIncompleteHeader, ""},
        {"HTTP/1.0 200 OK\r\nServer: x\r\n", httpRqGet, httperrIncompleteHeader, ""},
        {"", httpRqGet, httperrIncompleteHeader, ""},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.reply.substr(0, 60));
        ScriptedHttp srv({k.reply});
        Client c;
        ASSERT_TRUE(c.Get(srv.Url(), k.rq));
        EXPECT_EQ(c.Error, k.error);
        EXPECT_EQ(c.Body(), k.body);
        EXPECT_EQ(c.h.State(), httpStReady);
        PumpBriefly();
        EXPECT_EQ(c.Count, 1);
    }
    // Bytes past the announced length are dropped, and the request ends at
    // the length without waiting for the server to close.
    ScriptedHttp srv({"HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabcdef"}, 0);
    Client c;
    ASSERT_TRUE(c.Get(srv.Url()));
    EXPECT_EQ(c.Error, 0);
    EXPECT_EQ(c.Body(), "abc");
    EXPECT_EQ(c.h.RcvdCount, 3);
}

TEST(HttpLimits, ReferencesResolveAsRfc3986Says)
{
    // The normal and abnormal examples of RFC 3986 section 5.4.
    const std::string base = "http://a/b/c/d;p?q";
    const std::vector<std::pair<std::string, std::string>> examples = {
        {"g:h", "g:h"}, {"g", "http://a/b/c/g"}, {"./g", "http://a/b/c/g"}, {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"}, {"//g", "http://g"}, {"?y", "http://a/b/c/d;p?y"}, {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q"}, {"g#s", "http://a/b/c/g"}, {";x", "http://a/b/c/;x"},
        {"", "http://a/b/c/d;p?q"}, {".", "http://a/b/c/"}, {"./", "http://a/b/c/"}, {"..", "http://a/b/"},
        {"../", "http://a/b/"}, {"../g", "http://a/b/g"}, {"../..", "http://a/"}, {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"}, {"../../../../g", "http://a/g"}, {"/./g", "http://a/g"},
        {"/../g", "http://a/g"}, {"g.", "http://a/b/c/g."}, {".g", "http://a/b/c/.g"}, {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"}, {"./../g", "http://a/b/g"}, {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"}, {"g/../h", "http://a/b/c/h"}, {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"}, {"g?y/./x", "http://a/b/c/g?y/./x"}, {"http:g", "http:g"},
        {"HTTP://A:8080/x/../y", "http://A:8080/y"},
    };
    for (const auto &[ref, want] : examples)
        EXPECT_EQ(ResolveURL(base, ref), want) << ref;
}

TEST(HttpLimits, RelativeRedirectsFollowTheRequestUrl)
{
    std::mutex m;
    std::vector<std::string> paths, hosts;
    auto record = [&](const std::string &req) {
        std::lock_guard<std::mutex> lock(m);
        const size_t sp = req.find(' ');
        paths.push_back(req.substr(sp + 1, req.find(' ', sp + 1) - sp - 1));
        const size_t h = req.find("Host: ");
        hosts.push_back(req.substr(h + 6, req.find("\r\n", h) - h - 6));
    };
    ScriptedPeer other([&](int Fd, int) {
        record(ReadUntil(Fd, "\r\n\r\n"));
        SendAll(Fd, "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\ndone");
        return false;
    });
    const std::vector<std::string> locations = {"./next", "../up", "?q=1", "//127.0.0.1:" + other.PortStr() + "/x"};
    ScriptedPeer first(
        [&](int Fd, int i) {
            record(ReadUntil(Fd, "\r\n\r\n"));
            SendAll(Fd, "HTTP/1.0 302 Found\r\nLocation: " + locations[size_t(i)] + "\r\n\r\n");
            return false;
        },
        int(locations.size()));
    Client c;
    ASSERT_TRUE(c.Get("http://127.0.0.1:" + first.PortStr() + "/a/b/c?x=1"));
    EXPECT_EQ(c.Error, 0);
    EXPECT_EQ(c.Body(), "done");
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(paths, (std::vector<std::string>{"/a/b/c?x=1", "/a/b/next", "/a/up", "/a/up?q=1", "/x"}));
    const std::string h1 = "127.0.0.1:" + first.PortStr(), h2 = "127.0.0.1:" + other.PortStr();
    EXPECT_EQ(hosts, (std::vector<std::string>{h1, h1, h1, h1, h2}));
    EXPECT_EQ(c.h.Location, "http://" + h2 + "/x");

    // A location this client cannot follow ends the request with an error.
    ScriptedHttp tls({"HTTP/1.0 301 Moved\r\nLocation: https://127.0.0.1/\r\n\r\n"}, 0);
    Client k;
    ASSERT_TRUE(k.Get(tls.Url()));
    EXPECT_EQ(k.Error, httperrBadReply);
}
