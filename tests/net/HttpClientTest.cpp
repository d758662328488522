// HTTP client against scripted loopback servers, Debian's python3 http.server
// and a scripted SOCKS proxy.
#include "net/HttpClient.h"
#include "net/NetTestUtil.h"
#include "support/TempDir.h"

#include <QBuffer>
#include <QDir>

#include <gtest/gtest.h>

using namespace nettest;

TEST(HttpUrl, SplittingAndRelativeForms)
{
    std::string pr, u, pw, h, po, pa;
    pa.clear();
    ParseURL("http://user:pw@example.org:8080/a/b?q=1", pr, u, pw, h, po, pa);
    EXPECT_EQ(pr, "http");
    EXPECT_EQ(u, "user");
    EXPECT_EQ(pw, "pw");
    EXPECT_EQ(h, "example.org");
    EXPECT_EQ(po, "8080");
    EXPECT_EQ(pa, "/a/b?q=1");

    pa.clear();
    ParseURL("example.org?x=1", pr, u, pw, h, po, pa);
    EXPECT_EQ(h, "example.org");
    EXPECT_EQ(pa, "?x=1");

    pa.clear();
    ParseURL("/only/path", pr, u, pw, h, po, pa);
    EXPECT_EQ(pr, "http");
    EXPECT_EQ(h, "");
    EXPECT_EQ(pa, "/only/path");

    pa = "/a/b/c.html";
    ParseURL("./d.html", pr, u, pw, h, po, pa);
    EXPECT_EQ(pa, "/a/b/d.html");
    pa = "/a/b/c.html";
    ParseURL("../../x", pr, u, pw, h, po, pa);
    EXPECT_EQ(pa, "/x");
    pa = "/a/b/c.html";
    ParseURL("../../../../x", pr, u, pw, h, po, pa);
    EXPECT_EQ(pa, "/x");

    pa.clear();
    ParseURL("mailto:someone@example.org", pr, u, pw, h, po, pa);
    EXPECT_EQ(pr, "mailto");
    EXPECT_EQ(u, "someone");
    EXPECT_EQ(h, "example.org");

    pa.clear();
    ParseURL("Host:81", pr, u, pw, h, po, pa);
    EXPECT_EQ(h, "Host");
    EXPECT_EQ(po, "81");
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

namespace {
// A server that records each request (header and any body announced by
// Content-Length) and answers with the scripted bytes.
struct ScriptedHttp {
    std::vector<std::string> Requests;
    std::mutex M;
    std::unique_ptr<ScriptedPeer> Peer;

    // The reply with index KeepOpen is followed by waiting for the client to close.
    ScriptedHttp(std::vector<std::string> Replies, int KeepOpen = -1)
    {
        Peer = std::make_unique<ScriptedPeer>(
            [this, Replies, KeepOpen](int fd, int i) {
                std::string req = ReadUntil(fd, "\r\n\r\n");
                if (req.find("Host:") == std::string::npos) // a line emptied by OnCommand
                    req += ReadUntil(fd, "\r\n\r\n");
                size_t cl = req.find("Content-Length: ");
                if (cl != std::string::npos)
                    req += ReadExactly(fd, std::stoul(req.substr(cl + 16)));
                {
                    std::lock_guard<std::mutex> lock(M);
                    Requests.push_back(req);
                }
                SendAll(fd, Replies[static_cast<size_t>(i) % Replies.size()]);
                if (KeepOpen == i)
                    ReadAll(fd, 10000); // until the client closes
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

struct Done {
    int Count = 0;
    THttpRequest Kind = httpRqNone;
    int Error = -1;
    THttpState StateAtDone = httpStAborting;
    void Attach(THttpCli &H)
    {
        H.OnRequestDone = [this](THttpCli *h, THttpRequest k, uint16_t e) {
            ++Count;
            Kind = k;
            Error = e;
            StateAtDone = h->State();
        };
    }
    bool Wait(int n = 1) { return PumpUntil([&] { return Count >= n; }); }
};

// A client with its completion recorder and a body buffer.
struct Client {
    Client()
    {
        d.Attach(h);
        body.open(QIODevice::ReadWrite);
        h.RcvdStream = &body;
    }
    // Starts a GET of Url and waits for the request's N-th completion.
    bool Get(const std::string &Url, int N = 1)
    {
        h.URL = Url;
        h.GetAsync();
        return d.Wait(N);
    }
    std::string Body() const { return body.data().toStdString(); }

    THttpCli h;
    Done d;
    QBuffer body;
};

class HttpClient : public ::testing::Test, protected Client {};
} // namespace

TEST_F(HttpClient, StatusLengthBodyAndExactRequestHeader)
{
    ScriptedHttp srv({"HTTP/1.0 200 OK\r\nContent-Length: 5\r\nContent-Type: Text/Plain\r\n\r\nhello"});
    h.URL = "http://joe:secret@127.0.0.1:" + srv.Peer->PortStr();
    h.OnCommand = [](THttpCli *, std::string &s) {
        if (s.rfind("Accept:", 0) == 0)
            s.clear(); // leaves just CR LF for the line
    };
    h.GetAsync();
    EXPECT_THROW(h.GetAsync(), EHttpException);
    ASSERT_TRUE(d.Wait());
    EXPECT_EQ(d.Error, 0);
    EXPECT_EQ(d.Kind, httpRqGet);
    EXPECT_EQ(d.StateAtDone, httpStReady);
    EXPECT_EQ(h.StatusCode, 200);
    EXPECT_EQ(h.ReasonPhrase, "OK");
    EXPECT_EQ(h.ContentLength, 5);
    EXPECT_EQ(h.ContentType, "text/plain");
    EXPECT_EQ(Body(), "hello");
    EXPECT_EQ(h.RcvdCount, 5);
    EXPECT_EQ(h.DocName, "document.htm");
    ASSERT_EQ(h.RcvdHeader.size(), 3u);
    EXPECT_EQ(h.RcvdHeader[0], "HTTP/1.0 200 OK");
    EXPECT_EQ(srv.Request(0), "GET / HTTP/1.0\r\n\r\nUser-Agent: Mozilla/3.0 (compatible)\r\nHost: 127.0.0.1:" +
                                  srv.Peer->PortStr() + "\r\n"
                              "Authorization: Basic am9lOnNlY3JldA==\r\n\r\n");
}

TEST_F(HttpClient, ZeroLengthEndsAtTheBlankLineAndTheNextRequestWorks)
{
    ScriptedHttp srv({"HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n", "HTTP/1.0 200 OK\r\n\r\nsecond"},
                     0);
    h.URL = srv.Url("/first");
    h.GetAsync();
    ASSERT_TRUE(d.Wait()); // the server keeps its end open
    EXPECT_EQ(d.Error, 0);
    EXPECT_EQ(h.StatusCode, 204);
    EXPECT_EQ(h.CtrlSocket().State(), wsClosed);
    ASSERT_TRUE(Get(srv.Url("/second"), 2));
    EXPECT_EQ(d.Error, 0);
    EXPECT_EQ(h.StatusCode, 200);
    EXPECT_EQ(Body(), "second");
}

TEST_F(HttpClient, BodyUntilCloseWithBareLineFeeds)
{
    std::string big(50000, 'b');
    ScriptedHttp srv({"HTTP/1.0 200 Fine\nX-Thing: 1\n\n" + big});
    ASSERT_TRUE(Get(srv.Url("/x/prog.exe")));
    EXPECT_EQ(d.Error, 0);
    EXPECT_EQ(h.ReasonPhrase, "Fine");
    EXPECT_EQ(h.ContentLength, -1);
    EXPECT_EQ(Body(), big);
    EXPECT_EQ(h.DocName, "prog.exe");
}

TEST_F(HttpClient, HeaderlessReplyKeepsEveryByte)
{
    const std::string reply = "<html>\r\n<body>\n  line\r\n\r\n</body></html>";
    ScriptedHttp srv({reply});
    ASSERT_TRUE(Get(srv.Url("/page.exe")));
    EXPECT_EQ(d.Error, 0);
    EXPECT_EQ(h.ContentType, "text/html");
    EXPECT_EQ(Body(), reply);
}

TEST_F(HttpClient, ErrorStatusClosesAfterTheHeader)
{
    ScriptedHttp srv({"HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\n\r\nsorry"}, 0);
    ASSERT_TRUE(Get(srv.Url("/missing.exe")));
    EXPECT_EQ(d.Error, 0);
    EXPECT_EQ(h.StatusCode, 404);
    EXPECT_EQ(h.ReasonPhrase, "Not Found");
    EXPECT_EQ(h.DocName, "missing.htm");
}

TEST_F(HttpClient, BrokenRepliesEndWithAnError)
{
    struct Case {
        std::string reply;
        uint16_t error;
    };
    const std::vector<Case> cases{
        {std::string(9000, 'x'), httperrLineTooLong},
        {"HTTP/1.0 2x0 Odd\r\n\r\n", httperrBadReply},
        {"HTTP/1.0 200 OK\r\nContent-Length: twelve\r\n\r\n", httperrBadReply},
        {"HTTP/1.0 200 OK\r\nContent-Length: 1000000000000000000\r\n\r\n", httperrBadReply}, // 19 digits
        {"HTTP/1.0 200 OK\r\nContent-Length: 5", httperrIncompleteHeader},
        {"HTTP/1.0 200 OK\r\nServer: x\r\n", httperrIncompleteHeader},
        {"", httperrIncompleteHeader},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply.substr(0, 40));
        ScriptedHttp srv({c.reply});
        Client k;
        ASSERT_TRUE(k.Get(srv.Url()));
        EXPECT_EQ(k.d.Error, c.error);
        EXPECT_EQ(k.h.State(), httpStReady);
        PumpBriefly();
        EXPECT_EQ(k.d.Count, 1);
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
            EXPECT_NE(k.d.Error, 0);
        } else {
            EXPECT_EQ(k.d.Error, c.error);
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
    h.OnLocationChange = [&](THttpCli *) { ++changes; };
    ASSERT_TRUE(Get("http://alice:pw@127.0.0.1:" + first.Peer->PortStr() + "/dir/start.html"));
    EXPECT_EQ(d.Error, 0);
    EXPECT_EQ(h.StatusCode, 200);
    EXPECT_EQ(Body(), "arrived");
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(h.Location, absolute);
    EXPECT_EQ(first.Request(1).substr(0, 29), "GET /dir/next.html HTTP/1.0\r\n");
    EXPECT_EQ(first.Request(2).substr(0, 26), "GET /other/step HTTP/1.0\r\n");
    EXPECT_NE(first.Request(2).find("Authorization: Basic"), std::string::npos);
    // Another host: the credentials from the first URL stay behind.
    EXPECT_EQ(target.Request(0).find("Authorization"), std::string::npos);
    EXPECT_NE(target.Request(0).find("Host: localhost:" + target.Peer->PortStr() + "\r\n"), std::string::npos);

    std::vector<std::string> loop(THttpCli::MaxRedirects + 1, "HTTP/1.0 302 Again\r\nLocation: /again\r\n\r\n");
    ScriptedHttp looping(loop);
    Client k;
    ASSERT_TRUE(k.Get(looping.Url("/again")));
    EXPECT_EQ(k.d.Error, httperrTooManyRedirects);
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
    ASSERT_TRUE(d.Wait());
    EXPECT_EQ(d.Error, 0);
    EXPECT_EQ(d.Kind, httpRqPost);
    EXPECT_EQ(h.SentCount, 20000);
    const std::string req = srv.Request(0);
    EXPECT_EQ(req.substr(0, 29), "POST /submit HTTP/1.0\r\nAccept");
    EXPECT_NE(req.find("Content-Type: application/x-www-form-urlencoded\r\n"), std::string::npos);
    EXPECT_NE(req.find("Content-Length: 20000\r\n"), std::string::npos);
    EXPECT_EQ(req.substr(req.size() - 20000), payload.toStdString());

    THttpCli empty;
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
        ASSERT_TRUE(d.Wait(i));
        EXPECT_EQ(d.Error, 0);
        EXPECT_EQ(h.StatusCode, 200);
    }
    EXPECT_EQ(viaProxy, 2);
}

TEST_F(HttpClient, AgainstPythonHttpServer)
{
    orbtest::TempDir dir;
    std::string content;
    for (int i = 0; i < 3000; ++i)
        content += "line " + std::to_string(i) + "\r\n";
    content += std::string("\0\x01\xff", 3);
    dir.write("data.bin", content);
    const int port = FreePort();
    PeerProcess server;
    ASSERT_TRUE(server.Start("/usr/bin/python3",
                             {"-m", "http.server", QString::number(port), "--bind", "127.0.0.1", "--directory",
                              QString::fromStdString(dir.str())},
                             port));
    ASSERT_TRUE(Get("http://127.0.0.1:" + std::to_string(port) + "/data.bin"));
    EXPECT_EQ(d.Error, 0);
    EXPECT_EQ(h.StatusCode, 200);
    EXPECT_EQ(h.ContentLength, static_cast<int>(content.size()));
    EXPECT_TRUE(Body() == content);

    ASSERT_TRUE(Get("http://127.0.0.1:" + std::to_string(port) + "/nothing-here", 2));
    EXPECT_EQ(d.Error, 0);
    EXPECT_EQ(h.StatusCode, 404);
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
    EXPECT_EQ(d.Error, 0);
    ASSERT_TRUE(Get("http://origin.invalid/c", 2));
    EXPECT_EQ(d.Error, 0);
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
    EXPECT_NE(d.Error, 0);
    EXPECT_EQ(h.StatusCode, 404);
    EXPECT_EQ(socketErrors, 1);
    PumpBriefly();
    EXPECT_EQ(d.Count, 1);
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
    h.OnDocData = [](THttpCli *, const char *, int) { throw std::runtime_error("disk full"); };
    ASSERT_TRUE(Get(srv.Url()));
    EXPECT_EQ(d.Error, httperrHandlerFailed);
    EXPECT_EQ(h.ReasonPhrase, "disk full");
}

TEST_F(HttpClient, EveryOptionalHeaderLineInOrder)
{
    ScriptedHttp srv({"HTTP/1.0 206 Partial\r\nContent-Range: bytes 10-19/100\r\nAccept-Ranges: bytes\r\n"
                      "Set-Cookie: a=b\r\nContent-Length: 10\r\n\r\n0123456789"});
    std::vector<std::string> cookies;
    h.OnCookie = [&](THttpCli *, const std::string &c, bool &) { cookies.push_back(c); };
    h.URL = srv.Url("/f.bin");
    h.Sender = "me@example.org";
    h.Reference = "http://ref.example/";
    h.AcceptLanguage = "sk, en";
    h.NoCache = true;
    h.Cookie = "session=1";
    h.ContentRangeBegin = "10";
    h.ContentRangeEnd = "19";
    h.ModifiedSince = QDate(1899, 12, 30).daysTo(QDate(2026, 12, 6)) + (10 * 3600 + 20 * 60 + 30) / 86400.0;
    h.OnBeforeHeaderSend = [](THttpCli *, const std::string &method, std::vector<std::string> &lines) {
        EXPECT_EQ(method, "GET");
        lines.push_back("X-Extra: 1");
    };
    h.GetAsync();
    ASSERT_TRUE(d.Wait());
    EXPECT_EQ(d.Error, 0);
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
    EXPECT_EQ(h.ContentRangeBegin, "10"); // set again from the reply
    EXPECT_EQ(h.ContentRangeEnd, "19");
    EXPECT_EQ(h.AcceptRanges(), "bytes");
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
        ASSERT_TRUE(d.Wait(static_cast<int>(n) + 1));
        EXPECT_EQ(h.State(), httpStReady);
        // Only the whole reply, its announced body included, ends without an error.
        EXPECT_EQ(d.Error == 0, n == full.size()) << d.Error;
    }
    PumpBriefly();
    EXPECT_EQ(d.Count, static_cast<int>(full.size()) + 1);
}
