// The URL record of the data streams: protocol, host, port, path, query and query
// parameters of one wide URL, each kept as UTF-8 text with its escapes.
//
// On this machine a text without "protocol://" is a plain path and is taken as it
// stands: no host, no query, no escapes ("/tmp/a%20b?.bin" names that very file).
// Only a URL that names a protocol has a host part and percent-escapes:
//   net://server:80/dir/clip.bin?a=1&b=2   host server, port 80, path dir/clip.bin
//   file://C:/media/clip.bin                no host (drive letter), path C:/media/clip.bin
//   file:///C:/media/clip.bin               the same path (one "/" before a drive letter is skipped)
//   file:///tmp/clip%20a.bin                no host, path /tmp/clip a.bin
// Internal to the core library (header only, so that tests can use it).
#pragma once

#include <map>

#include "vxr/interface.h"
#include "vxr/strings.h"

namespace vxr {

class VXRUrlParser {
public:
    typedef std::map<vxr_string, vxr_string, std::less<vxr_string>,
                     vxr_allocator<std::pair<const vxr_string, vxr_string>>>
        ParameterMap;

    explicit VXRUrlParser(const wchar_t* pUrl) : m_wideUrl(pUrl != nullptr ? pUrl : L""), m_hasProtocol(false) {
        Parse();
    }

    // True when the URL names a protocol ("protocol://...").
    bool HasProtocol() const { return m_hasProtocol; }

    // Decoded protocol; empty for a plain path.
    vxr_wstring GetProtocol() const { return m_hasProtocol ? vxr_from_url_utf8_to_unicode(m_protocol) : vxr_wstring(); }
    // Decoded path of a URL with a protocol; a plain path exactly as given.
    vxr_wstring GetPath() const { return m_hasProtocol ? vxr_from_url_utf8_to_unicode(m_path) : m_wideUrl; }
    vxr_wstring GetHost() const { return vxr_from_url_utf8_to_unicode(m_host); }

    // The raw parts (UTF-8, escapes not decoded).
    const vxr_string& GetUrl() const { return m_url; }
    const vxr_string& GetRawProtocol() const { return m_protocol; }
    const vxr_string& GetRawHost() const { return m_host; }
    const vxr_string& GetRawPort() const { return m_port; }
    const vxr_string& GetRawPath() const { return m_path; }
    const vxr_string& GetRawQuery() const { return m_query; }
    const ParameterMap& GetParameters() const { return m_parameters; }

private:
    static bool IsDriveLetterAt(const vxr_string& text, size_t pos) {
        if (pos + 1 >= text.size()) return false;
        const char letter = text[pos];
        const bool isLetter = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
        if (!isLetter || text[pos + 1] != ':') return false;
        return pos + 2 == text.size() || text[pos + 2] == '/' || text[pos + 2] == '\\';
    }

    void Parse() {
        m_url = vxr_from_unicode_to_utf8(m_wideUrl);
        size_t pos = 0;

        // A protocol is the text before "://", when that text is not itself a path.
        const size_t protocolEnd = m_url.find("://");
        if (protocolEnd == vxr_string::npos || m_url.find_first_of("/\\") < protocolEnd) {
            m_path = m_url;
            return;
        }
        m_hasProtocol = true;
        m_protocol = m_url.substr(0, protocolEnd);
        pos = protocolEnd + 3;

        // Host part, unless the text after "://" is a path by itself.
        const size_t slash = m_url.find('/', pos);
        bool hasHost = true;
        if (slash == vxr_string::npos) {
            hasHost = false;
        } else if (slash == pos + 2 && m_url[slash - 1] == ':') {
            hasHost = false;  // drive letter, "C:/"
        } else if (slash == pos) {
            hasHost = false;  // "file:///..."
            // A "/" in front of a drive letter is not part of the path; in front of
            // anything else it starts an absolute path of this machine.
            if (IsDriveLetterAt(m_url, pos + 1)) ++pos;
        } else if (m_url.find('\\', pos) < slash) {
            hasHost = false;
        }
        if (hasHost) {
            const vxr_string hostPart = m_url.substr(pos, slash - pos);
            const size_t colon = hostPart.find(':');
            if (colon == vxr_string::npos) {
                m_host = hostPart;
            } else {
                m_host = hostPart.substr(0, colon);
                m_port = hostPart.substr(colon + 1);
            }
            pos = slash + 1;
        }

        const size_t question = m_url.find('?', pos);
        if (question == vxr_string::npos) {
            m_path = m_url.substr(pos);
            return;
        }
        m_path = m_url.substr(pos, question - pos);
        m_query = m_url.substr(question + 1);

        // name=value pairs separated by "&"; a later name replaces an earlier one.
        size_t current = 0;
        while (current < m_query.size()) {
            const size_t equals = m_query.find('=', current);
            if (equals == vxr_string::npos) break;
            const size_t ampersand = m_query.find('&', equals + 1);
            const vxr_string name = m_query.substr(current, equals - current);
            const vxr_string value = m_query.substr(
                equals + 1, ampersand == vxr_string::npos ? vxr_string::npos : ampersand - equals - 1);
            if (!name.empty()) m_parameters[name] = value;
            if (ampersand == vxr_string::npos) break;
            current = ampersand + 1;
        }
    }

    vxr_wstring m_wideUrl;
    bool m_hasProtocol;
    vxr_string m_url;
    vxr_string m_protocol;
    vxr_string m_host;
    vxr_string m_port;
    vxr_string m_path;
    vxr_string m_query;
    ParameterMap m_parameters;
};

}  // namespace vxr
