// Origins of console URLs and of the pages' new-window requests.
#include <gtest/gtest.h>

#include "util/url.hpp"

namespace {

TEST(Origin, ComparedByTheUrlStandardsRules) {
    // The console is addressed by literal IP and port, so localhost on the same port counts as
    // another origin: host names are compared as text and never resolved.
    const auto console = parse_url("http://127.0.0.1:30151/");
    ASSERT_TRUE(console);
    struct Case {
        const char* url;
        bool same;
    } cases[] = {
        {"http://127.0.0.1:30151/?popup=1", true},
        {"HTTP://127.0.0.1:30151/x#y", true},
        {"http://user:pw@127.0.0.1:30151/", true},
        {"http://127.0.0.1:30152/", false},
        {"http://localhost:30151/", false},
        {"https://127.0.0.1:30151/", false},
        {"mailto:team@example.org?subject=x", false},
        {"data:text/html,hello", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"about:blank", false},
    };
    // Path, query, fragment, user info and the case of the scheme must not matter. Each URL has to
    // parse before it is dereferenced, so a false result comes from the comparison and not from a
    // failed parse.
    for (const auto& c : cases) {
        auto url = parse_url(c.url);
        ASSERT_TRUE(url) << c.url;
        EXPECT_EQ(same_origin(*url, *console), c.same) << c.url;
    }
}

TEST(Origin, DefaultPortCountsAsTheSchemes) {
    EXPECT_TRUE(same_origin(*parse_url("http://example.org/"), *parse_url("http://example.org:80/a")));
    EXPECT_TRUE(same_origin(*parse_url("https://Example.ORG:443"), *parse_url("https://example.org/")));
    // Both sides end up on port 443 here, so only the scheme tells them apart.
    EXPECT_FALSE(same_origin(*parse_url("http://example.org:443/"), *parse_url("https://example.org/")));
    EXPECT_TRUE(same_origin(*parse_url("http://[::1]:8080/"), *parse_url("http://[::1]:8080/x")));
}

TEST(Origin, OpaqueOriginsEqualNothingNotEvenThemselves) {
    auto data = parse_url("data:text/html,hello");
    ASSERT_TRUE(data);
    // The same object stands on both sides, so a plain field-by-field comparison would wrongly say
    // true.
    EXPECT_FALSE(same_origin(*data, *data));
    EXPECT_EQ(parse_url("MAILTO:a@b")->scheme, "mailto");
}

TEST(Origin, MalformedUrlsDoNotParse) {
    // Port 99999 is above the 65535 limit, and the last entry never closes its bracket.
    for (const char* text : {"", "no scheme", "http://", "http://:80/", "http://host:99999/",
                             "http://host:8a/", "1http://x/", "http://[::1/"})
        EXPECT_FALSE(parse_url(text)) << text;
}

}  // namespace
