// Text sinks: MTextOutput takes C strings, strings, UTF-16 units, UTF-8 bytes, characters and
// formatted text. NTextToString appends to a mutable string.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CvShared/core/NObject.h"
#include "CvShared/text/NFormatArg.h"
#include "CvShared/text/NString.h"

class NOutputStream;

// Every operation returns a result code, 0 for success.
class MTextOutput : public virtual MObject {
    N_CLASS_NAME(MTextOutput)
public:
    virtual int32_t writeCString(const char* text, NStringEncoding encoding) = 0;
    virtual int32_t writeUTF8CString(const char* text);
    virtual int32_t writeString(const NString* string) = 0;
    virtual int32_t writeSubstring(const NString* string, uint64_t location, uint64_t length) = 0;
    virtual int32_t writeCharacters(const char16_t* units, size_t count) = 0;
    virtual int32_t writeUTF8(const char* bytes, size_t count) = 0;
    template <class... Args> int32_t format(const NString* format, const Args&... args)
    {
        N_FORMAT_ARGS(args);
        return formatV(format, nFormatArgList);
    }
    template <class... Args> int32_t format(const char* format, const Args&... args)
    {
        N_FORMAT_ARGS(args);
        return formatV(format, nFormatArgList);
    }
    // The formatter over this output; return 0.
    virtual int32_t formatV(const NString* format, NFormatArgs args);
    virtual int32_t formatV(const char* format, NFormatArgs args);
    virtual int32_t writeChar(char16_t unit);
    // Stops at the first negative result and returns it; 0 for count 0.
    virtual int32_t writeCharRepeated(char16_t unit, size_t count);
};

// Appends everything to its target string; every operation gives 0 (a missing target
// swallows the text).
class NTextToString : public NObject, public MTextOutput {
    N_CLASS_NAME(NTextToString)
public:
    N_QUERY_INTERFACE(NObject, MTextOutput)

    explicit NTextToString(NMutableString* string = nullptr)
        : m_string(string)
    {
    }
    void setString(NMutableString* string) { m_string = string; }
    NMutableString* string() const { return m_string; }

    int32_t writeCString(const char* text, NStringEncoding encoding) override;
    int32_t writeString(const NString* string) override;
    int32_t writeSubstring(const NString* string, uint64_t location, uint64_t length) override;
    int32_t writeCharacters(const char16_t* units, size_t count) override;
    int32_t writeUTF8(const char* bytes, size_t count) override;
    int32_t formatV(const NString* format, NFormatArgs args) override;
    using MTextOutput::formatV;
    int32_t writeChar(char16_t unit) override;
    int32_t writeCharRepeated(char16_t unit, size_t count) override;

private:
    NSmartPtr<NMutableString> m_string;
};

// Writes UTF-8 to its target stream. Without a target every write gives -120 ("Not ready");
// lone surrogates give -1 after what came before them is written.
class NTextToStream : public NObject, public MTextOutput {
    N_CLASS_NAME(NTextToStream)
public:
    N_QUERY_INTERFACE(NObject, MTextOutput)

    explicit NTextToStream(NOutputStream* stream = nullptr);
    ~NTextToStream() override;
    // Returns 0.
    int32_t setOutputStream(NOutputStream* stream);

    // -7 ("Not implemented") for any encoding but UTF-8.
    int32_t writeCString(const char* text, NStringEncoding encoding) override;
    int32_t writeBytes(const char* bytes, size_t length, NStringEncoding encoding);
    int32_t writeString(const NString* string) override;
    int32_t writeSubstring(const NString* string, uint64_t location, uint64_t length) override;
    int32_t writeCharacters(const char16_t* units, size_t count) override;
    int32_t writeUTF8(const char* bytes, size_t count) override;
    int32_t writeChar(char16_t unit) override;
    int32_t writeCharRepeated(char16_t unit, size_t count) override;

private:
    NSmartPtr<NOutputStream> m_stream;
};
