#include "KelvadromeKit/page/NavigationPolicy.h"

#include <gtest/gtest.h>

using namespace kelvadrome;
using namespace kelvadrome::NavigationPolicy;

TEST(NavigationPolicy, anOriginIsItsHostAndPort) {
    const std::string base = "http://127.0.0.1:4711";
    for (const auto* same : {"http://127.0.0.1:4711", "http://127.0.0.1:4711/a|b?x=[1]#y",
             "HTTP://127.0.0.1:4711?q", "https://127.0.0.1:4711/"}) {
        EXPECT_TRUE(sameOrigin(same, base)) << same;
    }
    for (const auto* other : {"http://127.0.0.1:4712/", "http://127.0.0.1/", "http://localhost:4711/",
             "http://127.0.0.1:4711@evil.example/", "http://127.0.0.1:47110/",
             "http://evil.example/127.0.0.1:4711", "http://127.0.0.1.evil.example:4711/", "about:blank",
             "data:text/html,x", ""}) {
        EXPECT_FALSE(sameOrigin(other, base)) << other;
    }
}

TEST(NavigationPolicy, thePageStaysAtHomeAndPressedLinksGoToTheBrowser) {
    using enum Decision;
    const std::optional<std::string> base = "http://127.0.0.1:4711";
    const struct {
        const char* url;
        Decision pressed, byItself;
        bool newWindow;
    } rows[] = {
        {"http://127.0.0.1:4711/topics", allow, allow, false},
        {"about:blank", allow, allow, false},
        {"https://example.test/", openInBrowser, cancel, true},
        {"http://example.test/", openInBrowser, cancel, false},
        {"file:///etc/passwd", cancel, cancel, false},
        {"data:text/html,x", cancel, cancel, false},
        {"javascript:alert(1)", cancel, cancel, false},
        {"nonsense", cancel, cancel, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(decide(row.url, base, true), row.pressed) << row.url;
        EXPECT_EQ(decide(row.url, base, false), row.byItself) << row.url;
        EXPECT_EQ(newWindowOpensBrowser(row.url, true), row.newWindow) << row.url;
        EXPECT_FALSE(newWindowOpensBrowser(row.url, false)) << row.url;
    }
    EXPECT_EQ(decide("http://127.0.0.1:4711/", std::nullopt, false), cancel);
}
