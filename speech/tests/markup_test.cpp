// What reaches the synthesiser: speech tags translated, everything else spoken as text.

#include "speech/markup.h"

#include "speech/tests/speechtest.h"

#include <mutex>

namespace {

std::string body(const std::string& text) {
    return dvs5::translateMarkup(text).ssml;
}

} // namespace

TEST(Dvs5Translate, Table) {
    struct Row {
        const char* text;
        const char* ssml;
    };
    // Pauses are capped at 65535 ms, and a pause without a number is dropped. When an outer
    // element closes first, the inner one is closed before it: in the emph and spell row the
    // say-as end precedes the emphasis end. The named entities lt, gt, amp, quot and apos pass
    // through, while other references have their ampersand escaped. Each invalid byte becomes one
    // blank, so the two in the last row give four blanks together with their neighbours.
    const Row rows[] = {
        {"a < b & c", "a &lt; b &amp; c"},
        {"x > y", "x &gt; y"},
        {"<silence msec='500'/>", "<break time=\"500ms\"/>"},
        {"<SILENCE MSEC=\"250\" />", "<break time=\"250ms\"/>"},
        {"<Silence msec='99999999'/>", "<break time=\"65535ms\"/>"},
        {"<silence msec='abc'/>x", "x"},
        {"<emph>big</emph> deal", "<emphasis>big</emphasis> deal"},
        {"<spell>abc</spell>", "<say-as interpret-as=\"characters\">abc</say-as>"},
        {"<emph>open", "<emphasis>open</emphasis>"},
        {"<emph><spell>ab</emph>c", "<emphasis><say-as interpret-as=\"characters\">ab</say-as>"
                                    "</emphasis>c"},
        {"stray</spell> end", "stray end"},
        {"<bookmark mark='one'/>hi", "hi"},
        {"<audio src='file:///etc/passwd'/>hello", "hello"},
        {"<AUDIO SRC=\"x.wav\">hello</AUDIO>", "hello"},
        {"<voice required='Gender=Female'>hi</voice>", "hi"},
        {"<pitch absmiddle='10'/><rate speed='5'/>fast", "fast"},
        {"<audio src=x.wav/>", "&lt;audio src=x.wav/&gt;"}, // not an element: spoken
        {"<!-- note -->", "&lt;!-- note --&gt;"},
        {"<3 you", "&lt;3 you"},
        {"&lt;b&gt; &amp; &quot;q&quot; &apos;", "&lt;b&gt; &amp; &quot;q&quot; &apos;"},
        {"AT&T &#60; &nbsp;", "AT&amp;T &amp;#60; &amp;nbsp;"},
        {"caf\xc3\xa9 \xff\xfe ok", "caf\xc3\xa9    ok"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(body(r.text), r.ssml) << r.text;

    // Escaped outside text is spoken as it stands.
    const std::string outside = "<audio src='x'/> & <silence msec='9000'/>";
    EXPECT_EQ(body(CSAPI5::EscapeText(outside)),
              "&lt;audio src='x'/&gt; &amp; &lt;silence msec='9000'/&gt;");

    // Every byte knows where in the text it came from.
    const dvs5::Markup m = dvs5::translateMarkup("ab<emph>cd");
    const std::size_t c = m.ssml.find("cd");
    ASSERT_NE(c, std::string::npos);
    // The letters a and b take positions 0 and 1 and the tag takes 2 to 7, so c stands at 8 in the
    // input, although the longer emphasis tag moves it to 12 in the output.
    EXPECT_EQ(m.source[c], 8u);
    // Bytes of generated tags have a source entry too.
    EXPECT_EQ(m.source.size(), m.ssml.size());
}

class Dvs5Markup : public SpeechTest {
protected:
    void SetUp() override {
        SpeechTest::SetUp();
        dvs5::setSynthObserver([this](const std::string& s) {
            // The lock guards seen_, which the observer fills and the test reads through seen().
            std::lock_guard lock(mutex_);
            seen_.push_back(s);
        });
    }
    // Returns a copy made under the lock, so the caller can go through it without holding the
    // mutex.
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::mutex mutex_;
    std::vector<std::string> seen_;
};

TEST_F(Dvs5Markup, SilenceEscapesAndDroppedElementsOnTheSpeaker) {
    CSAPI5* o = make();
    ASSERT_TRUE(o->SetAudioOut(6, 0));

    const auto plain = samples(speakToCapture(o, "one two"));
    const auto paused = samples(speakToCapture(o, "one <silence msec='500'/> two"));
    EXPECT_LT(longestQuiet(plain), 4000u);
    EXPECT_GE(longestQuiet(paused), 4000u); // 500 ms at 8 kHz
    // The pause itself is 4000 samples; asking for 3000 leaves room for speech whose length
    // differs a little between runs.
    EXPECT_GE(paused.size(), plain.size() + 3000);

    const auto symbols = samples(speakToCapture(o, "a < b & c"));
    EXPECT_GT(rms(symbols), 300.0);
    // The symbols are spoken, so the text with them lasts longer than the bare letters. The inner
    // call is a synthesis of its own and takes index 3 in the list below.
    EXPECT_GT(symbols.size(), samples(speakToCapture(o, "a b c")).size());

    speakToCapture(o, "<audio src='/tmp/x.wav'/>hello");
    const auto texts = seen();
    // One text for each speakToCapture call above, in order. The assertion also keeps the indexing
    // below within the vector.
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_NE(texts[1].find("<break time=\"500ms\"/>"), std::string::npos);
    EXPECT_NE(texts[2].find("a &lt; b &amp; c"), std::string::npos);
    EXPECT_EQ(texts[4], "hello");
}
