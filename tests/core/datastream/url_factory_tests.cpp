// The URL record and the stream factory: protocols, hosts, drive letters, plain paths
// of this machine, query parameters, and registration order.
#include <gtest/gtest.h>

#include <string>

#include "datastreamurl.h"
#include "vxr/datastream.h"

using namespace vxr;

namespace {

// One expected split of a URL. The protocol, host, port and query are in narrow raw form; the path
// is decoded wide text.
struct UrlCase {
    const wchar_t* url;
    bool hasProtocol;
    const char* protocol;
    const char* host;
    const char* port;
    const wchar_t* path;  // decoded
    const char* query;
};

const UrlCase kUrlCases[] = {
    // Plain paths of this machine and of others: the whole text is the path, as it stands.
    {L"/tmp/x.bin", false, "", "", "", L"/tmp/x.bin", ""},
    {L"data/x.bin", false, "", "", "", L"data/x.bin", ""},
    {L"media/sub/clip.bin", false, "", "", "", L"media/sub/clip.bin", ""},
    {L"C:\\media\\clip.bin", false, "", "", "", L"C:\\media\\clip.bin", ""},
    {L"media\\sub/clip.bin", false, "", "", "", L"media\\sub/clip.bin", ""},
    {L"/tmp/100%25 a?.bin", false, "", "", "", L"/tmp/100%25 a?.bin", ""},
    {L"/tmp/a://b", false, "", "", "", L"/tmp/a://b", ""},
    // URLs with a protocol.
    {L"file://C:/media/clip.bin", true, "file", "", "", L"C:/media/clip.bin", ""},
    {L"file:///C:/media/clip.bin", true, "file", "", "", L"C:/media/clip.bin", ""},
    {L"file:///tmp/clip%20a.bin", true, "file", "", "", L"/tmp/clip a.bin", ""},
    {L"file://C:/My%20Clips/a.bin", true, "file", "", "", L"C:/My Clips/a.bin", ""},
    {L"file://clip.bin", true, "file", "", "", L"clip.bin", ""},
    {L"file://host\\share/x.bin", true, "file", "", "", L"host\\share/x.bin", ""},
    {L"file://localhost/tmp/x.bin", true, "file", "localhost", "", L"tmp/x.bin", ""},
    {L"net://server:80/dir/clip.bin?a=1&b=2", true, "net", "server", "80", L"dir/clip.bin", "a=1&b=2"},
    {L"FILE://C:/x", true, "FILE", "", "", L"C:/x", ""},
    {L"file:///tmp/%C3%A9t%C3%A9.bin", true, "file", "", "", L"/tmp/\u00e9t\u00e9.bin", ""},
    {L"file:///tmp/bad%zz.bin", true, "file", "", "", L"/tmp/bad%zz.bin", ""},
};

TEST(DataStreamUrl, SplitsTheTableOfUrls) {
    for (const UrlCase& c : kUrlCases) {
        std::wstring label(c.url);
        // Narrows the URL one character at a time, only to build the trace label.
        SCOPED_TRACE(std::string(label.begin(), label.end()));
        const VXRUrlParser url(c.url);
        EXPECT_EQ(c.hasProtocol, url.HasProtocol());
        EXPECT_STREQ(c.protocol, url.GetRawProtocol().c_str());
        EXPECT_STREQ(c.host, url.GetRawHost().c_str());
        EXPECT_STREQ(c.port, url.GetRawPort().c_str());
        EXPECT_STREQ(c.path, url.GetPath().c_str());
        EXPECT_STREQ(c.query, url.GetRawQuery().c_str());
    }
}

TEST(DataStreamUrl, SplitsQueryParameters) {
    const VXRUrlParser both(L"net://server:80/dir/clip.bin?a=1&b=2");
    ASSERT_EQ(2u, both.GetParameters().size());
    EXPECT_STREQ("1", both.GetParameters().at("a").c_str());
    EXPECT_STREQ("2", both.GetParameters().at("b").c_str());

    // A name without '=' does not end a parameter: "flag&a=1" yields the single key "flag&a" with
    // the value "1".
    const VXRUrlParser flag(L"net://server/x?flag&a=1");
    ASSERT_EQ(1u, flag.GetParameters().size());
    EXPECT_STREQ("1", flag.GetParameters().at("flag&a").c_str());

    // A pair with an empty name, such as "=2", is dropped.
    const VXRUrlParser unnamed(L"net://server/x?a=1&=2");
    ASSERT_EQ(1u, unnamed.GetParameters().size());
    EXPECT_STREQ("1", unnamed.GetParameters().at("a").c_str());

    // For a repeated name the later pair wins, so "a=" leaves "a" empty. "b" has no '=' and adds
    // nothing, so one entry remains.
    const VXRUrlParser repeated(L"net://server/x?a=1&a=&b");
    ASSERT_EQ(1u, repeated.GetParameters().size());
    EXPECT_STREQ("", repeated.GetParameters().at("a").c_str());
}

// Creators that make no usable stream; they only tell which entry answered.
int g_lastCreator = 0;
// Records which creator CreateStream called, so the test can see which entry answered. Returning
// nullptr leaves the output stream null.
VXRDataStream* FirstCreator() {
    g_lastCreator = 1;
    return nullptr;
}
// Records 2, for the second registration.
VXRDataStream* SecondCreator() {
    g_lastCreator = 2;
    return nullptr;
}

// The factory is one process-wide object, so this test expects earlier tests to leave only the
// "file" entry registered. An index outside 0 to count - 1 gives nullptr.
TEST(DataStreamFactory, FileIsRegisteredAtLoad) {
    VXRDataStreamFactory& factory = VXRDataStreamFactory::get();
    EXPECT_EQ(&factory, &VXRDataStreamFactory::get());
    ASSERT_EQ(1, factory.GetProtocolCount());
    EXPECT_STREQ(L"file", factory.GetProtocolName(0));
    EXPECT_EQ(nullptr, factory.GetProtocolName(1));
    EXPECT_EQ(nullptr, factory.GetProtocolName(-1));

    VXRDataStream* stream = nullptr;
    ASSERT_EQ(VXR_OK, factory.CreateStream(L"file", &stream));
    ASSERT_NE(nullptr, stream);
    EXPECT_TRUE(stream->IsSeekable());
    // The created stream holds one reference, so Release returns 0.
    EXPECT_EQ(0, stream->Release());
}

TEST(DataStreamFactory, FirstRegistrationWinsAndUnregisterMatchesTheCreator) {
    VXRDataStreamFactory& factory = VXRDataStreamFactory::get();
    // Registering a name again adds a second entry instead of replacing the first. With "file" the
    // count becomes 3, and a lookup by name uses the first match.
    factory.RegisterProtocol(L"test", FirstCreator);
    factory.RegisterProtocol(L"test", SecondCreator);
    EXPECT_EQ(3, factory.GetProtocolCount());
    const wchar_t* name = factory.GetProtocolName(2);
    EXPECT_STREQ(L"test", name);

    VXRDataStream* stream = nullptr;
    factory.CreateStream(L"test", &stream);
    EXPECT_EQ(1, g_lastCreator);
    // UnregisterProtocol removes entries by creator function, not by name. The name pointer taken
    // from index 2 must still read "test" after the earlier entry is gone.
    factory.UnregisterProtocol(FirstCreator);
    EXPECT_STREQ(L"test", name);  // the remaining entry's name did not move
    factory.CreateStream(L"test", &stream);
    EXPECT_EQ(2, g_lastCreator);
    factory.UnregisterProtocol(FirstCreator);  // nothing left to remove
    EXPECT_EQ(2, factory.GetProtocolCount());
    factory.UnregisterProtocol(SecondCreator);
    EXPECT_EQ(1, factory.GetProtocolCount());
    // Both creators return nullptr, so stream stays null through both CreateStream calls.
    EXPECT_EQ(nullptr, stream);
}

TEST(DataStreamFactory, UnknownProtocolsAreNotSupported) {
    VXRDataStream* untouched = reinterpret_cast<VXRDataStream*>(0x1);
    // Protocol names match case-sensitively, so "File" and a parsed "FILE" are unsupported even
    // though "file" is registered, and "net" has no entry. The 0x1 sentinel shows that failed
    // calls leave the output alone.
    EXPECT_EQ(VXR_NOT_SUPPORTED, VXRDataStreamFactory::get().CreateStream(L"File", &untouched));
    EXPECT_EQ(VXR_NOT_SUPPORTED, VXROpenDataStream(L"net://server:80/dir/clip.bin?a=1&b=2", VXR_STREAM_OPEN_READ,
                                                   VXR_FILE_SHARE_READ, &untouched));
    EXPECT_EQ(VXR_NOT_SUPPORTED, VXROpenDataStream(L"FILE://C:/x", VXR_STREAM_OPEN_READ, VXR_FILE_SHARE_READ,
                                                   &untouched));
    EXPECT_EQ(reinterpret_cast<VXRDataStream*>(0x1), untouched);
    EXPECT_EQ(VXR_INVALID_POINTER, VXROpenDataStream(nullptr, VXR_STREAM_OPEN_READ, VXR_FILE_SHARE_READ, &untouched));
    EXPECT_EQ(VXR_INVALID_POINTER, VXROpenDataStream(L"/tmp/x", VXR_STREAM_OPEN_READ, VXR_FILE_SHARE_READ, nullptr));
}

}  // namespace
