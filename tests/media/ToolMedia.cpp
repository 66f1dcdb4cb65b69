// zvtool media: media types, samples, window and rectangle records, the samples queue, the jitter buffer and
// the H.264 helpers, seen from the shell in the JSON and hex forms the Python model speaks.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "CvShared/core/NNumber.h"
#include "CvShared/io/NDigest.h"
#include "CvShared/text/NJSON.h"
#include "ZvTool.h"
#include "ZvToolNet.h"
#include "media/NAnnexB2AVCCConverter.h"
#include "media/NH264Level.h"
#include "media/NMediaJitterBuffer.h"
#include "media/NMediaSample.h"
#include "media/NMediaTypeConverter.h"
#include "media/NSampleWindowInfo.h"
#include "tests/media/ToolWave.h"

int mediaH264Codecs(const zvtool::Arguments& arguments);

namespace {

using zvtool::Arguments;

// ---- JSON in ----

NSmartPtr<NObject> parseJSON(const std::string& text)
{
    NSmartPtr<NObject> object;
    if (NJSON::parse(NString::stringWithStdString(text), object) < 0)
        return nullptr;
    return object;
}

// An attribute or attachment value: an integer, a number with a fraction, {"hex": H} or {"text": T}.
NSmartPtr<NObject> valueFromJSON(NObject* json)
{
    if (auto* number = queryInterfaceAs<NNumber>(json)) {
        if (number->isFloatingPoint())
            return NNumber::numberWithDouble(number->doubleValue());
        return NNumber::numberWithInt64(number->int64Value());
    }
    auto* dictionary = queryInterfaceAs<NDictionary>(json);
    if (dictionary == nullptr || dictionary->count() != 1)
        return nullptr;
    if (NSmartPtr<NString> hex = dictionary->stringObjectForKey(NString::stringWithUTF8String("hex"))) {
        std::string bytes;
        if (!zvtool::parseHexBytes(hex->stdString(), bytes))
            return nullptr;
        return NData::dataWithBytes(bytes.data(), bytes.size());
    }
    return dictionary->stringObjectForKey(NString::stringWithUTF8String("text"));
}

NSmartPtr<NObject> member(const NDictionary* dictionary, const char* key)
{
    return dictionary->objectForKey(NString::stringWithUTF8String(key));
}

bool integerMember(const NDictionary* dictionary, const char* key, int64_t& value, bool required = true)
{
    NSmartPtr<NNumber> number = member(dictionary, key).as<NNumber>();
    if (!number || number->isFloatingPoint())
        return !required;
    value = number->int64Value();
    return true;
}

NSmartPtr<NMutableMediaType> typeFromJSON(const std::string& text)
{
    NSmartPtr<NDictionary> json = parseJSON(text).as<NDictionary>();
    int64_t kind = 0, subtype = 0;
    if (!json || !integerMember(json, "kind", kind) || !integerMember(json, "subtype", subtype))
        return nullptr;
    auto type = NMutableMediaType::create(uint32_t(kind), uint32_t(subtype));
    NSmartPtr<NArray> attrs = member(json, "attrs").as<NArray>();
    for (uint64_t i = 0; attrs && i < attrs->count(); ++i) {
        NSmartPtr<NArray> pair = attrs->objectAtIndex(i).as<NArray>();
        NSmartPtr<NNumber> key = pair && pair->count() == 2 ? pair->objectAtIndex(0).as<NNumber>() : nullptr;
        if (!key || key->int64Value() < 0 || key->int64Value() > int64_t(UINT32_MAX))
            return nullptr;
        NSmartPtr<NObject> value = valueFromJSON(pair->objectAtIndex(1));
        if (!value)
            return nullptr;
        type->setObject(uint32_t(key->int64Value()), value);
    }
    return type;
}

// ---- JSON out ----

std::string quoted(const std::string& text)
{
    NSmartPtr<NString> json = NJSON::stringFromObject(NString::stringWithStdString(text));
    return json ? json->stdString() : "\"\"";
}

std::string real(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

std::string valueJSON(const NObject* value)
{
    if (auto* number = queryInterfaceAs<NNumber>(value))
        return number->isFloatingPoint() ? real(number->doubleValue()) : std::to_string(number->int64Value());
    if (auto* data = queryInterfaceAs<NData>(value))
        return "{\"hex\": \"" + zvtool::hexOf(data->bytes(), data->length()) + "\"}";
    if (auto* string = queryInterfaceAs<NString>(value))
        return "{\"text\": " + quoted(string->stdString()) + "}";
    return "null";
}

std::string typeJSON(const NMediaType* type)
{
    std::string text = "{\"kind\": " + std::to_string(type->kind())
        + ", \"subtype\": " + std::to_string(type->subtype()) + ", \"attrs\": [";
    NDictionaryIterator iterator(type->attributes(), true);
    NSmartPtr<NObject> value;
    bool first = true;
    while (NSmartPtr<NObject> key = iterator.nextKey(value)) {
        text += std::string(first ? "" : ", ") + "[" + valueJSON(key) + ", " + valueJSON(value) + "]";
        first = false;
    }
    return text + "]}";
}

std::string hexOfData(const NData* data)
{
    return zvtool::hexOf(data->bytes(), data->length());
}

NSmartPtr<NMutableData> encoded(MDataCoding* object, int32_t* result)
{
    auto encoder = nMake<NBinaryEncoder>();
    *result = object->encodeWithEncoder(encoder);
    return NSmartPtr<NMutableData>(encoder->buffer());
}

int32_t decodeBytes(MDataCoding* object, const std::string& bytes)
{
    auto decoder = nMake<NBinaryDecoder>();
    if (int32_t result = decoder->scanFields(bytes.data(), bytes.size()); result < 0)
        return result;
    return object->decodeWithDecoder(decoder);
}

// Prints the coded form, or fails with the coder's result.
int printEncoded(MDataCoding* object)
{
    int32_t result = 0;
    NSmartPtr<NMutableData> bytes = encoded(object, &result);
    if (result < 0)
        return zvtool::resultError(result);
    std::printf("%s\n", hexOfData(bytes).c_str());
    return 0;
}

bool hexWord(const std::string& text, std::string& bytes)
{
    if (!zvtool::parseHexBytes(text, bytes)) {
        zvtool::usageError("not hex: " + text);
        return false;
    }
    return true;
}

// ---- media type ----

const uint32_t kSubtypeCodes[] = { 0, 100, 101, 102, 103, 200, 201, 202, 300, 301, 302, 303, 304, 400, 401, 402, 403,
    404, 405, 406, 407, 409, 410, 414, 416, 418, 419, 1000, 1001, 1101, 1102, 1103, 1104, 1105, 1106 };

int mediaType(const Arguments& arguments)
{
    if (arguments.empty())
        return zvtool::usageError("media type encode|decode|info|compare|fourcc|names|wave");
    const std::string& action = arguments[0];
    const size_t count = arguments.size();
    if (action == "names" && count == 1) {
        for (uint32_t code : kSubtypeCodes) {
            const char* name = NMediaType::subtypeNameText(code);
            std::printf("subtype %u %s\n", code, name ? name : "-");
        }
        for (uint32_t key = 0; key <= 24; ++key) {
            const char* name = NMediaType::attributeNameText(key);
            std::printf("attr %u %s\n", key, name ? name : "-");
        }
        return 0;
    }
    if (action == "fourcc" && count == 2) {
        uint64_t code = 0;
        if (!zvtool::parseUnsigned(arguments[1], UINT32_MAX, code))
            return zvtool::usageError("fourcc takes a 32-bit number");
        auto type = NMutableMediaType::createVideoType(0);
        if (int32_t result = type->setSubtypeFromFourCC(uint32_t(code)); result < 0)
            return zvtool::resultError(result);
        std::printf("subtype %u\n", type->subtype());
        return 0;
    }
    if (action == "wave" && count == 2) {
        std::string bytes;
        if (!hexWord(arguments[1], bytes))
            return 2;
        auto type = NMediaTypeConverter::mediaTypeFromWaveFormat(bytes.data(), bytes.size());
        std::printf("%s\n", type ? typeJSON(type).c_str() : "none");
        return 0;
    }
    if (action == "decode" && count == 2) {
        std::string bytes;
        if (!hexWord(arguments[1], bytes))
            return 2;
        auto type = nMake<NMediaType>();
        if (int32_t result = decodeBytes(type, bytes); result < 0)
            return zvtool::resultError(result);
        std::printf("%s\n", typeJSON(type).c_str());
        return 0;
    }
    if ((action == "encode" || action == "info") && count == 2) {
        auto type = typeFromJSON(arguments[1]);
        if (!type)
            return zvtool::usageError("not a type: " + arguments[1]);
        if (action == "encode")
            return printEncoded(type);
        std::printf("description %s\nsamplesize %d\nfourcc 0x%08X\n", zvtool::describe(type).c_str(),
            type->sampleSize(), type->fourCC());
        return 0;
    }
    if (action == "compare" && count == 3) {
        auto a = typeFromJSON(arguments[1]);
        auto b = typeFromJSON(arguments[2]);
        if (!a || !b)
            return zvtool::usageError("compare takes two types");
        std::printf("equal %d compatible %d matches %d\n", a->isEqual(b) ? 1 : 0, a->isCompatible(b) ? 1 : 0,
            a->matchesType(b) ? 1 : 0);
        return 0;
    }
    return zvtool::usageError("media type encode|decode|info JSON|HEX, compare A B, fourcc N, names, wave HEX");
}

// ---- media sample ----

NSmartPtr<NMediaSample> sampleFromJSON(const std::string& text)
{
    NSmartPtr<NDictionary> json = parseJSON(text).as<NDictionary>();
    int64_t flags = 0;
    if (!json || !integerMember(json, "flags", flags, false))
        return nullptr;
    double time = -1.0;
    if (NSmartPtr<NNumber> number = member(json, "time").as<NNumber>())
        time = number->doubleValue();
    std::string bytes;
    NSmartPtr<NString> hex = member(json, "bytes").as<NString>();
    if (hex && !zvtool::parseHexBytes(hex->stdString(), bytes))
        return nullptr;
    NSmartPtr<NMutableDictionary> attachments;
    if (NSmartPtr<NArray> attach = member(json, "attach").as<NArray>()) {
        attachments = nMake<NMutableDictionary>();
        for (uint64_t i = 0; i < attach->count(); ++i) {
            NSmartPtr<NArray> pair = attach->objectAtIndex(i).as<NArray>();
            NSmartPtr<NString> name = pair && pair->count() == 2 ? pair->objectAtIndex(0).as<NString>() : nullptr;
            NSmartPtr<NObject> value = name ? valueFromJSON(pair->objectAtIndex(1)) : nullptr;
            if (!value)
                return nullptr;
            attachments->setObject(value, name);
        }
    }
    return NMediaSample::createWithBytes(nullptr, bytes.data(), bytes.size(), uint64_t(flags), attachments, time);
}

std::string sampleJSON(const NMediaSample* sample)
{
    const NMediaSampleBuffer* buffer = sample->buffer();
    std::string text = "{\"flags\": " + std::to_string(sample->flags()) + ", \"time\": " + real(sample->time())
        + ", \"bytes\": \"" + (buffer ? zvtool::hexOf(buffer->bytes(), buffer->length()) : "") + "\", \"attach\": [";
    if (NSmartPtr<NMutableDictionary> attachments = sample->attachments()) {
        NDictionaryIterator iterator(attachments, true);
        NSmartPtr<NObject> value;
        bool first = true;
        while (NSmartPtr<NObject> key = iterator.nextKey(value)) {
            auto* name = queryInterfaceAs<NString>(key);
            text += std::string(first ? "" : ", ") + "[" + quoted(name ? name->stdString() : "") + ", "
                + valueJSON(value) + "]";
            first = false;
        }
    }
    return text + "]}";
}

int mediaSample(const Arguments& arguments)
{
    if (arguments.size() == 2 && arguments[0] == "encode") {
        auto sample = sampleFromJSON(arguments[1]);
        if (!sample)
            return zvtool::usageError("not a sample: " + arguments[1]);
        return printEncoded(sample);
    }
    if (arguments.size() == 2 && arguments[0] == "decode") {
        std::string bytes;
        if (!hexWord(arguments[1], bytes))
            return 2;
        auto sample = nMake<NMediaSample>();
        if (int32_t result = decodeBytes(sample, bytes); result < 0)
            return zvtool::resultError(result);
        std::printf("%s\n", sampleJSON(sample).c_str());
        return 0;
    }
    return zvtool::usageError("media sample encode JSON | decode HEX");
}

// ---- media samples, media jitter ----

std::vector<std::string> wordsOf(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream stream(line);
    std::string word;
    while (stream >> word)
        words.push_back(word);
    return words;
}

int mediaSamples(const Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, {}))
        return 2;
    auto queue = nMake<NMediaSamplesBuffer>();
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty())
            continue;
        if (line.rfind("add ", 0) == 0) {
            // add TYPEJSON LENGTH TIME: the JSON may hold blanks, the last two words are numbers.
            const size_t timeAt = line.find_last_of(' ');
            const size_t lengthAt = line.find_last_of(' ', timeAt - 1);
            uint64_t length = 0;
            double time = 0;
            auto type = lengthAt > 4 ? typeFromJSON(line.substr(4, lengthAt - 4)) : nullptr;
            if (!type || !zvtool::parseUnsigned(line.substr(lengthAt + 1, timeAt - lengthAt - 1), 1u << 30, length)
                || !zvtool::parseDouble(line.substr(timeAt + 1), -1e12, 1e12, time))
                return zvtool::usageError("add TYPEJSON LENGTH TIME: " + line);
            auto buffer = nMake<NMediaSampleBuffer>(nullptr, uint64_t(0), uint8_t(0));
            buffer->appendZeros(length);
            queue->addSample(NMediaSample::create(type, buffer, 0, nullptr, time));
        } else if (line == "pop") {
            queue->popSample();
        } else if (line == "clear") {
            queue->removeAllSamples();
        } else {
            return zvtool::usageError("add TYPEJSON LENGTH TIME, pop or clear: " + line);
        }
        std::printf(
            "count %" PRIu64 " first %.6f duration %.6f\n", queue->count(), queue->firstTime(), queue->duration());
        std::fflush(stdout);
    }
    return 0;
}

int mediaJitter(const Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, {}))
        return 2;
    auto jitter = nMake<NMediaJitterBuffer>(0.0);
    auto idKey = NString::stringWithUTF8String("id");
    std::string line;
    while (std::getline(std::cin, line)) {
        std::vector<std::string> words = wordsOf(line);
        if (words.empty())
            continue;
        if (words.size() == 3 && words[0] == "push") {
            double time = -1.0;
            if (words[2] != "-" && !zvtool::parseDouble(words[2], -1e12, 1e12, time))
                return zvtool::usageError("push ID TIME|-: " + line);
            auto attachments = nMake<NMutableDictionary>();
            attachments->setObject(NString::stringWithStdString(words[1]), idKey);
            jitter->pushSample(NMediaSample::createWithBytes(nullptr, nullptr, 0, 0, attachments, time));
        } else if (words.size() == 1 && words[0] == "pop") {
            NSmartPtr<NMediaSample> sample = jitter->popSample();
            NSmartPtr<NString> id = sample ? sample->attachments()->stringObjectForKey(idKey) : nullptr;
            std::printf("pop %s\n", id ? id->stdString().c_str() : "none");
            std::fflush(stdout);
        } else {
            return zvtool::usageError("push ID TIME|- or pop: " + line);
        }
    }
    return 0;
}

// ---- media window, media rects ----

bool realMember(const NArray* array, uint64_t index, double& value)
{
    NSmartPtr<NNumber> number = array->objectAtIndex(index).as<NNumber>();
    if (!number)
        return false;
    value = number->doubleValue();
    return true;
}

NSmartPtr<NSampleWindowList> windowsFromJSON(const std::string& text)
{
    NSmartPtr<NArray> json = parseJSON(text).as<NArray>();
    if (!json)
        return nullptr;
    auto windows = nMake<NMutableArray>();
    for (uint64_t i = 0; i < json->count(); ++i) {
        NSmartPtr<NDictionary> item = json->objectAtIndex(i).as<NDictionary>();
        if (!item)
            return nullptr;
        int64_t n1 = 0, f1 = 0, n2 = 0, f2 = 0, f3 = 0, n3 = 0, n4 = 0;
        NSmartPtr<NArray> bounds = member(item, "bounds").as<NArray>();
        double b[4] = { 0, 0, 0, 0 };
        if (!integerMember(item, "number1", n1, false) || !integerMember(item, "flag1", f1, false)
            || !integerMember(item, "number2", n2, false) || !integerMember(item, "flag2", f2, false)
            || !integerMember(item, "flag3", f3, false) || !integerMember(item, "number3", n3, false)
            || !integerMember(item, "number4", n4, false) || (bounds && bounds->count() != 4))
            return nullptr;
        for (uint64_t k = 0; bounds && k < 4; ++k) {
            if (!realMember(bounds, k, b[k]))
                return nullptr;
        }
        NSmartPtr<NString> textValue = member(item, "text").as<NString>();
        windows->addObject(nMake<NSampleWindowInfo>(uint32_t(n1), uint8_t(f1), uint32_t(n2), uint8_t(f2), uint8_t(f3),
            uint32_t(n3), uint32_t(n4), textValue, b[0], b[1], b[2], b[3]));
    }
    return nMake<NSampleWindowList>(windows);
}

std::string windowsJSON(const NSampleWindowList* list)
{
    std::string text = "[";
    for (uint64_t i = 0; list->windows && i < list->windows->count(); ++i) {
        auto* w = queryInterfaceAs<NSampleWindowInfo>(list->windows->rawObjectAtIndex(i));
        text += std::string(i ? ", " : "") + "{\"number1\": " + std::to_string(w->number1)
            + ", \"flag1\": " + std::to_string(w->flag1) + ", \"number2\": " + std::to_string(w->number2)
            + ", \"flag2\": " + std::to_string(w->flag2) + ", \"flag3\": " + std::to_string(w->flag3)
            + ", \"number3\": " + std::to_string(w->number3) + ", \"number4\": " + std::to_string(w->number4)
            + ", \"text\": " + (w->text ? quoted(w->text->stdString()) : "null") + ", \"bounds\": [" + real(w->bounds.x)
            + ", " + real(w->bounds.y) + ", " + real(w->bounds.width) + ", " + real(w->bounds.height) + "]}";
    }
    return text + "]";
}

int mediaWindow(const Arguments& arguments)
{
    if (arguments.size() == 2 && arguments[0] == "encode") {
        auto list = windowsFromJSON(arguments[1]);
        if (!list)
            return zvtool::usageError("not a window list: " + arguments[1]);
        return printEncoded(list);
    }
    if (arguments.size() == 2 && arguments[0] == "decode") {
        std::string bytes;
        if (!hexWord(arguments[1], bytes))
            return 2;
        auto list = nMake<NSampleWindowList>();
        if (int32_t result = decodeBytes(list, bytes); result < 0)
            return zvtool::resultError(result);
        std::printf("%s\n", windowsJSON(list).c_str());
        return 0;
    }
    return zvtool::usageError("media window encode JSON | decode HEX");
}

int mediaRects(const Arguments& arguments)
{
    if (arguments.size() == 2 && arguments[0] == "encode") {
        NSmartPtr<NArray> json = parseJSON(arguments[1]).as<NArray>();
        auto rects = nMake<NSampleInfoRects>();
        if (!json || !rects->rects()->setCount(json->count()))
            return zvtool::usageError("not a rectangle list: " + arguments[1]);
        for (uint64_t i = 0; i < json->count(); ++i) {
            NSmartPtr<NArray> r = json->objectAtIndex(i).as<NArray>();
            int64_t v[4];
            for (uint64_t k = 0; k < 4; ++k) {
                NSmartPtr<NNumber> number = r && r->count() == 4 ? r->objectAtIndex(k).as<NNumber>() : nullptr;
                if (!number || number->isFloatingPoint())
                    return zvtool::usageError("not a rectangle list: " + arguments[1]);
                v[k] = number->int64Value();
            }
            rects->rects()->items[i] = NIntRect { v[0], v[1], v[2], v[3] };
        }
        return printEncoded(rects);
    }
    if (arguments.size() == 2 && arguments[0] == "decode") {
        std::string bytes;
        if (!hexWord(arguments[1], bytes))
            return 2;
        auto rects = nMake<NSampleInfoRects>();
        if (int32_t result = decodeBytes(rects, bytes); result < 0)
            return zvtool::resultError(result);
        std::string text = "[";
        for (uint64_t i = 0; i < rects->rects()->count; ++i) {
            const NIntRect& r = rects->rects()->items[i];
            text += std::string(i ? ", " : "") + "[" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", "
                + std::to_string(r.width) + ", " + std::to_string(r.height) + "]";
        }
        std::printf("%s]\n%s", text.c_str(), zvtool::describe(rects).c_str());
        return 0;
    }
    return zvtool::usageError("media rects encode JSON | decode HEX");
}

// ---- media h264, media annexb ----

int mediaH264(const Arguments& arguments)
{
    if (int status = mediaH264Codecs(arguments); status != 3)
        return status;
    const size_t count = arguments.size();
    const std::string action = count ? arguments[0] : "";
    std::string bytes;
    if (action == "avcc2annexb" && count == 2) {
        if (!hexWord(arguments[1], bytes))
            return 2;
        uint8_t size = 0;
        auto annexB = NMediaTypeConverter::annexBFromAVCC(bytes.data(), bytes.size(), &size);
        if (!annexB)
            std::printf("none\n");
        else
            std::printf("nal-size %u annexb %s\n", size, hexOfData(annexB).c_str());
        return 0;
    }
    if (action == "annexb2avcc" && count == 3) {
        uint64_t size = 0;
        if (!hexWord(arguments[1], bytes))
            return 2;
        if (!zvtool::parseUnsigned(arguments[2], 255, size))
            return zvtool::usageError("SIZE is 0 to 255");
        auto record = NMediaTypeConverter::avccFromAnnexB(bytes.data(), bytes.size(), uint8_t(size));
        std::printf("%s\n", record ? hexOfData(record).c_str() : "none");
        return 0;
    }
    if (action == "findstart" && count == 3) {
        std::string pattern;
        if (!hexWord(arguments[1], bytes) || !hexWord(arguments[2], pattern))
            return 2;
        if (pattern.size() != 4)
            return zvtool::usageError("PATTERN is 4 bytes");
        const int64_t position = NMediaTypeConverter::findStartCode(
            bytes.data(), bytes.size(), reinterpret_cast<const uint8_t*>(pattern.data()));
        if (position == NMediaTypeConverter::kStartCodeNotFound)
            std::printf("none\n");
        else
            std::printf("%" PRId64 "\n", position);
        return 0;
    }
    if (action == "level" && count == 2) {
        uint64_t level = 0;
        if (!zvtool::parseUnsigned(arguments[1], UINT32_MAX, level))
            return zvtool::usageError("LEVEL is a level_idc");
        const NIntSize size = NH264Level::frameSize(uint32_t(level));
        std::printf("macroblocks %" PRIu64 " size %" PRId64 "x%" PRId64 "\n",
            NH264Level::maxFrameMacroblocks(uint32_t(level)), size.width, size.height);
        return 0;
    }
    if (action == "bitrate" && count == 4) {
        int64_t width = 0, height = 0;
        double quality = 0;
        if (!zvtool::parseInteger(arguments[1], 0, 1 << 20, width)
            || !zvtool::parseInteger(arguments[2], 0, 1 << 20, height)
            || !zvtool::parseDouble(arguments[3], -1e6, 1e6, quality))
            return zvtool::usageError("bitrate W H Q");
        std::printf("%" PRId64 "\n", NH264Level::estimatedBitrate(width, height, quality));
        return 0;
    }
    return zvtool::usageError("media h264 avcc2annexb HEX | annexb2avcc HEX SIZE | findstart HEX PATTERN | level L | "
                              "bitrate W H Q | decode ... | encode ... | caps | model ID...");
}

int mediaAnnexB(const Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, zvtool::Syntax({}, { "--gaps" })))
        return 2;
    const bool gaps = zvtool::hasFlag(arguments, "--gaps");
    auto converter = NAnnexB2AVCCConverter::create();
    std::string line;
    uint64_t block = 0;
    while (std::getline(std::cin, line)) {
        std::vector<std::string> words = wordsOf(line);
        if (words.empty())
            continue;
        ++block;
        int64_t width = 0, height = 0;
        std::string bytes;
        if (words.size() != 3 || !zvtool::parseInteger(words[0], INT32_MIN, INT32_MAX, width)
            || !zvtool::parseInteger(words[1], INT32_MIN, INT32_MAX, height)
            || (words[2] != "-" && !zvtool::parseHexBytes(words[2], bytes)))
            return zvtool::usageError("W H HEX: " + line);
        uint8_t changed = 0;
        NSmartPtr<NMutableArray> samples = converter->convert(
            bytes.empty() ? nullptr : bytes.data(), bytes.size(), int32_t(width), int32_t(height), gaps, &changed);
        if (!samples) {
            std::printf("block %" PRIu64 " none\n", block);
            continue;
        }
        std::printf("block %" PRIu64 " samples %" PRIu64 " changed %u\n", block, samples->count(), changed);
        for (uint64_t i = 0; i < samples->count(); ++i) {
            const NMediaSampleBuffer* buffer = queryInterfaceAs<NMediaSample>(samples->rawObjectAtIndex(i))->buffer();
            std::printf("sample %" PRIu64 " %s\n", buffer->length(),
                zvtool::sha256Hex(buffer->bytes(), buffer->length()).c_str());
        }
        NSmartPtr<NMediaType> type = converter->outputType();
        if (!type) {
            std::printf("type -\n");
        } else {
            NSmartPtr<NData> avcc = type->dataForKey(kNMediaTypeExtraDataAVCC);
            std::printf("type %d %d avcc %s\n", type->intForKey(kNMediaTypeWidth), type->intForKey(kNMediaTypeHeight),
                avcc ? hexOfData(avcc).c_str() : "-");
        }
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("media type",
    "encode JSON | decode HEX | info JSON | compare A B | fourcc N | names | wave HEX "
    "(a type is {\"kind\": K, \"subtype\": S, \"attrs\": [[KEY, V], ...]})",
    mediaType);
ZV_TOOL_COMMAND("media sample",
    "encode JSON | decode HEX (a sample is {\"flags\": F, \"time\": T, \"bytes\": HEX, \"attach\": [[NAME, V], ...]})",
    mediaSample);
ZV_TOOL_COMMAND("media samples", "(stdin: add TYPEJSON LENGTH TIME | pop | clear)", mediaSamples);
ZV_TOOL_COMMAND("media jitter", "(stdin: push ID TIME|- | pop)", mediaJitter);
ZV_TOOL_COMMAND("media window", "encode JSON | decode HEX", mediaWindow);
ZV_TOOL_COMMAND("media rects", "encode JSON | decode HEX", mediaRects);
ZV_TOOL_COMMAND("media h264",
    "avcc2annexb HEX | annexb2avcc HEX SIZE | findstart HEX PATTERN | level L | bitrate W H Q | "
    "decode --decoder openh264|avcodec --size WxH [--output 300|301|302|303|304] [--avcc [--nal-size 1|2|4]] IN OUT | "
    "encode --size WxH [--subtype 302|303] [--profile P --level L] [--keyint N] [--keyint-seconds S] [--bitrate B] "
    "[--rate-limit BYTES] [--no-reorder] [--intra] IN OUT | caps | model ID...",
    mediaH264);
ZV_TOOL_COMMAND("media annexb", "[--gaps] (stdin: W H HEX per block)", mediaAnnexB);

NSmartPtr<NMutableMediaType> zvtool::mediaTypeFromJSON(const std::string& text)
{
    return typeFromJSON(text);
}
