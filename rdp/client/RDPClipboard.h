// The application clipboard seen from the RDP side, one instance per exchange with the server: clipboard format
// ids of the clipboard channel to and from the application's type identifiers, and the bytes converted both ways.
#pragma once

#include <cstdint>
#include <vector>

#include "clipboard/ZVClipboard.h"
#include "rdp/core/channel_event.h"

class RDPClipboard : public ZVClipboard {
    N_CLASS_NAME(RDPClipboard)
public:
    N_QUERY_INTERFACE(ZVClipboard)

    RDPClipboard();

    // A new, empty instance: an exchange is never copied.
    NSmartPtr<NObject> copy() const override;

    // Lists the server's formats as promises, sets the mask and chooses the preferred format; 0.
    int32_t takeFormatList(const RDP_CB_FORMAT_LIST_EVENT* list);
    // Lists the requested format's type without data and chooses it; -1 for an id not in the table.
    int32_t setRequestedFormat(int32_t format);
    void setFormat(uint32_t format);
    // The chosen format, else the one of the first listed type (0 when none fits).
    uint32_t format();
    bool formatChosen() const { return m_formatChosen; }
    uint32_t serverFormatMask() const { return m_serverFormatMask; }
    // The ids offered for what this clipboard lists; valid until the next call.
    const uint32_t* buildFormatList(uint32_t* count);
    // Converts the server's bytes for the chosen format and stores them; 0 handled, -1 an unknown format.
    int32_t takeData(const uint8_t* data, uint32_t length);
    // The bytes to send for a format, converted from what this clipboard holds, or null.
    NSmartPtr<NData> dataForFormat(int32_t format) const;
    // The same over any clipboard content.
    static NSmartPtr<NData> dataForFormat(const ZVClipboard* clipboard, int32_t format);
    // The application type of a format id (for the text formats the UTF-8 type), or null.
    static NString* typeForFormat(uint32_t format);

protected:
    ~RDPClipboard() override;

private:
    uint32_t m_serverFormatMask = 0;
    bool m_formatChosen = false;
    uint32_t m_format = 0;
    std::vector<uint32_t> m_offeredFormats;
};

// LF made CR-LF, UTF-16LE, then four zero bytes.
std::vector<uint8_t> rdp_clipboard_text_to_utf16(const std::string& text);
