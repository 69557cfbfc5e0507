// Texts made safe for a web page: addresses, HTML text, JavaScript strings.
#include "pyramid/web_text.hpp"

#include <gtest/gtest.h>

TEST(WebText, EscapesEachTextForItsPlace)
{
    struct TCase {
        std::string Text, Url, Html, Js;
    };
    const TCase cases[] = {
        {"city_20000X15000_files/", "city_20000X15000_files/", "city_20000X15000_files/", R"("city_20000X15000_files/")"},
        {"a b-c.d~e", "a%20b-c.d~e", "a b-c.d~e", R"("a b-c.d~e")"},
        {"\"'<>&", "%22%27%3C%3E%26", "&quot;&#39;&lt;&gt;&amp;", R"("\"'\u003C\u003E\u0026")"},
        {"</script>", "%3C/script%3E", "&lt;/script&gt;", R"("\u003C/script\u003E")"},
        {"\\ $x %41 #? [c] `", "%5C%20%24x%20%2541%20%23%3F%20%5Bc%5D%20%60", "\\ $x %41 #? [c] `",
         R"("\\ $x %41 #? [c] `")"},
        {"\n\t\x01\x7F", "%0A%09%01%7F", "\n\t\x01\x7F", R"("\u000A\u0009\u0001\u007F")"},
        // UTF-8 of two, three and four bytes; the line separator, which once ended a script's string.
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8C\x84\xE2\x80\xA8", "%C3%A9%E2%82%AC%F0%9F%8C%84%E2%80%A8",
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8C\x84\xE2\x80\xA8", R"("\u00E9\u20AC\uD83C\uDF04\u2028")"},
        // Invalid UTF-8: a lone continuation byte, a cut sequence, an overlong '/', a surrogate, 0xFF.
        {"\x80|\xE2\x82|\xC0\xAF|\xED\xA0\x80|\xFF", "%80%7C%E2%82%7C%C0%AF%7C%ED%A0%80%7C%FF",
         "\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD",
         R"("\uFFFD|\uFFFD\uFFFD|\uFFFD\uFFFD|\uFFFD\uFFFD\uFFFD|\uFFFD")"},
        {"", "", "", R"("")"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(UrlOfPath(c.Text), c.Url) << c.Text;
        EXPECT_EQ(HtmlText(c.Text), c.Html) << c.Text;
        EXPECT_EQ(JsString(c.Text), c.Js) << c.Text;
    }
}
