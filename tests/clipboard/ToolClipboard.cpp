// zvtool clip: the clipboard's conversions and the file-contract indexer from the shell, so that their bytes can be
// read back by Python's struct and plistlib and compared with ImageMagick and find. Data travels as lower-case hex;
// exit 2 is a usage error, 1 a failure, 3 a null answer.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "CvShared/core/NDate.h"
#include "CvShared/core/NNull.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NJSON.h"
#include "CvShared/text/NPropertyList.h"
#include "IndexRecorder.h"
#include "ToolClipboard.h"
#include "ZvTool.h"
#include "clipboard/ZVClipboard.h"
#include "clipboard/ZVFileContract.h"
#include "clipboard/ZVPClipboardFileIndexator.h"
#include "ngl/imaging/NBitmap.h"

namespace {

constexpr int kNullStatus = 3;

std::string hexOf(const NData* data)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint64_t i = 0; data && i < data->length(); ++i) {
        text += digits[data->bytes()[i] >> 4];
        text += digits[data->bytes()[i] & 15];
    }
    return text;
}

NSmartPtr<NString> text(const std::string& value)
{
    return NString::stringWithStdString(value);
}

bool readFile(const std::string& path, NSmartPtr<NData>& data)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    data = NData::dataWithBytes(bytes.data(), bytes.size());
    return true;
}

int writeJSONLine(const NObject* object)
{
    auto json = NJSON::stringFromObject(object);
    if (!json) {
        std::fprintf(stderr, "zvtool: the tree has no JSON form\n");
        return 1;
    }
    zvtool::writeStdout(json->stdString() + "\n");
    return 0;
}

NSmartPtr<NObject> null()
{
    return NNull::null();
}

// Dates as ISO 8601 texts and data as hex, so that a contract has a JSON form.
NSmartPtr<NObject> jsonForm(NObject* object)
{
    NSmartPtr<NObject> value(object);
    if (auto date = value.as<NDate>()) {
        char buffer[64];
        double seconds = date->timeIntervalSince1970();
        time_t whole = time_t(seconds);
        struct tm parts;
        gmtime_r(&whole, &parts);
        std::strftime(buffer, sizeof(buffer), "%Y-%m-%dT%H:%M:%S", &parts);
        char fraction[32];
        std::snprintf(fraction, sizeof(fraction), ".%06ldZ", long((seconds - double(whole)) * 1e6));
        return NSmartPtr<NObject>(text(std::string(buffer) + fraction));
    }
    if (auto data = value.as<NData>())
        return NSmartPtr<NObject>(text(hexOf(data)));
    if (auto array = value.as<NArray>()) {
        auto out = NMutableArray::array();
        for (uint64_t i = 0; i < array->count(); ++i)
            out->addObject(jsonForm(array->rawObjectAtIndex(i)));
        return NSmartPtr<NObject>(out);
    }
    if (auto dictionary = value.as<NDictionary>()) {
        auto out = NMutableDictionary::dictionary();
        NDictionaryIterator iterator(dictionary, true);
        NSmartPtr<NObject> entry;
        while (NSmartPtr<NObject> key = iterator.nextKey(entry))
            out->setObject(jsonForm(entry), key);
        return NSmartPtr<NObject>(out);
    }
    return value;
}

// ---- text, cfhtml, dib

int textCommand(const zvtool::Arguments& arguments)
{
    zvtool::Syntax syntax { { "--set", "--type", "--hex" }, {}, 0, 0 };
    if (!zvtool::checkSyntax(arguments, syntax))
        return 2;
    auto clipboard = nMake<ZVClipboard>();
    bool setting = zvtool::hasFlag(arguments, "--set") || zvtool::option(arguments, "--set", "\x01") != "\x01";
    if (setting) {
        if (zvtool::option(arguments, "--type", "\x01") != "\x01")
            return zvtool::usageError("clip text: --set or --type with --hex");
        auto string = text(zvtool::option(arguments, "--set"));
        if (!string)
            return zvtool::usageError("clip text: --set TEXT must be UTF-8");
        clipboard->setString(string);
        auto types = clipboard->types();
        for (uint64_t i = 0; i < types->count(); ++i) {
            auto type = types->objectAtIndex(i).as<NString>();
            zvtool::writeStdout(type->stdString() + " " + hexOf(clipboard->dataForType(type)) + "\n");
        }
        return 0;
    }
    std::string type = zvtool::option(arguments, "--type"), bytes;
    if (type.empty() || !zvtool::parseHexBytes(zvtool::option(arguments, "--hex"), bytes))
        return zvtool::usageError("clip text: --type TYPE --hex HEX");
    clipboard->setData(text(type), NData::dataWithBytes(bytes.data(), bytes.size()));
    auto string = clipboard->string();
    if (!string)
        return kNullStatus;
    zvtool::writeStdout(string->stdString());
    return 0;
}

int cfhtmlCommand(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, { {}, {}, 1, 1 }, &words))
        return 2;
    NSmartPtr<NData> block;
    if (!readFile(words[0], block))
        return zvtool::resultError(kNResultFileNoSuchFile);
    auto clipboard = nMake<ZVClipboard>();
    if (clipboard->setHTMLFromCFHTML(block) != 0)
        return zvtool::resultError(kNResultFail);
    zvtool::writeStdout(clipboard->html()->stdString());
    return 0;
}

int dibCommand(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, { { "--as" }, {}, 1, 1 }, &words))
        return 2;
    NSmartPtr<NData> image;
    if (!readFile(words[0], image))
        return zvtool::resultError(kNResultFileNoSuchFile);
    auto clipboard = nMake<ZVClipboard>();
    std::string kind = zvtool::option(arguments, "--as");
    if (kind == "png")
        clipboard->setPNG(image);
    else if (kind == "tiff")
        clipboard->setTIFF(image);
    else if (kind == "jpeg")
        clipboard->setJPEG(image);
    else
        return zvtool::usageError("clip dib: --as png, tiff or jpeg");
    auto dib = clipboard->dib();
    if (!dib)
        return kNullStatus;
    zvtool::writeStdout(dib->stdString());
    return 0;
}

// ---- ScrapData

NSmartPtr<NObject> tagsJSON(const NArray* tags)
{
    if (tags == nullptr)
        return null();
    auto out = NMutableArray::array();
    for (uint64_t i = 0; i < tags->count(); ++i) {
        auto pair = tags->objectAtIndex(i).as<NDictionary>();
        auto tagClass = pair ? pair->stringForKey(kZVClipboardTagClass) : nullptr;
        auto tag = pair ? pair->stringForKey(kZVClipboardTag) : nullptr;
        out->addObject(NArray::arrayWithObjects2(tagClass ? static_cast<NObject*>(tagClass) : null().get(),
            tag ? static_cast<NObject*>(tag) : null().get()));
    }
    return NSmartPtr<NObject>(out);
}

int scrapDecode(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, { {}, {}, 1, 1 }, &words))
        return 2;
    NSmartPtr<NData> scrap;
    if (!readFile(words[0], scrap))
        return zvtool::resultError(kNResultFileNoSuchFile);
    auto clipboard = nMake<ZVClipboard>();
    clipboard->setAppleScrapData(scrap);
    auto types = NMutableArray::array();
    auto listed = clipboard->types();
    for (uint64_t i = 0; i < listed->count(); ++i) {
        auto type = listed->objectAtIndex(i).as<NString>();
        auto entry = NMutableDictionary::dictionary();
        entry->setObject(type, NSTR("type"));
        auto data = clipboard->dataForType(type);
        entry->setObject(data ? NSmartPtr<NObject>(text(hexOf(data))) : null(), NSTR("data"));
        entry->setObject(tagsJSON(clipboard->tagsForType(type)), NSTR("tags"));
        types->addObject(entry);
    }
    auto result = NMutableDictionary::dictionary();
    result->setObject(types, NSTR("types"));
    result->setObject(clipboard->filePaths(), NSTR("filePaths"));
    if (auto image = clipboard->dragImageData()) {
        auto size = clipboard->dragImage()->size();
        result->setObject(
            NArray::arrayWithObjects2(NNumber::numberWithInt64(size.width), NNumber::numberWithInt64(size.height)),
            NSTR("dragImage"));
    } else {
        result->setObject(null(), NSTR("dragImage"));
    }
    return writeJSONLine(result);
}

int scrapEncode(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { {}, {}, 0, 0 }))
        return 2;
    auto input = text(zvtool::readStdin());
    NSmartPtr<NObject> root;
    if (!input || NJSON::parse(input, root).failed() || !root.as<NDictionary>())
        return zvtool::usageError("clip scrap-encode: a JSON object with \"types\" on stdin");
    auto types = root.as<NDictionary>()->arrayForKey(NSTR("types"));
    if (!types)
        return zvtool::usageError("clip scrap-encode: \"types\" must be an array");
    auto clipboard = nMake<ZVClipboard>();
    for (uint64_t i = 0; i < types->count(); ++i) {
        auto entry = types->objectAtIndex(i).as<NDictionary>();
        auto type = entry ? entry->stringForKey(NSTR("type")) : nullptr;
        if (!type)
            return zvtool::usageError("clip scrap-encode: every type needs \"type\"");
        NSmartPtr<NData> data;
        if (auto hex = entry->stringForKey(NSTR("data"))) {
            std::string bytes;
            if (!zvtool::parseHexBytes(hex->stdString(), bytes))
                return zvtool::usageError("clip scrap-encode: \"data\" must be hex");
            data = NData::dataWithBytes(bytes.data(), bytes.size());
        }
        auto item = clipboard->setData(type, data);
        if (auto tags = entry->arrayForKey(NSTR("tags"))) {
            auto pairs = NMutableArray::array();
            for (uint64_t t = 0; t < tags->count(); ++t) {
                auto pair = tags->objectAtIndex(t).as<NArray>();
                if (!pair || pair->count() != 2)
                    return zvtool::usageError("clip scrap-encode: a tag is [class, tag]");
                auto tagEntry = NMutableDictionary::dictionary();
                if (auto tagClass = pair->objectAtIndex(0).as<NString>())
                    tagEntry->setObject(tagClass, kZVClipboardTagClass);
                if (auto tag = pair->objectAtIndex(1).as<NString>())
                    tagEntry->setObject(tag, kZVClipboardTag);
                pairs->addObject(tagEntry);
            }
            item->setObject(pairs, kZVClipboardItemTags);
        }
    }
    zvtool::writeStdout(clipboard->appleScrapData()->stdString());
    return 0;
}

// ---- UUID chain and whole files

int uuidsCommand(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, { { "--split" }, { "--join" }, 0, SIZE_MAX }, &words))
        return 2;
    if (zvtool::hasFlag(arguments, "--join")) {
        auto uuids = NMutableArray::array();
        for (const auto& word : words) {
            auto uuid = NGUID::guidWithString(text(word));
            if (!uuid)
                return zvtool::usageError("clip uuids: not a UUID: " + word);
            uuids->addObject(uuid);
        }
        zvtool::writeStdout(ZVClipboard::stringFromUUIDs(uuids)->stdString());
        return 0;
    }
    if (!words.empty() || zvtool::option(arguments, "--split", "\x01") == "\x01")
        return zvtool::usageError("clip uuids: --join UUID... or --split TEXT");
    auto uuids = ZVClipboard::uuidsFromString(text(zvtool::option(arguments, "--split")));
    for (uint64_t i = 0; i < uuids->count(); ++i)
        zvtool::writeStdout(uuids->objectAtIndex(i).as<NGUID>()->string()->stdString() + "\n");
    return 0;
}

int filesDataCommand(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, { {}, {}, 1, SIZE_MAX }, &words))
        return 2;
    auto paths = NMutableArray::array();
    for (const auto& word : words)
        paths->addObject(text(word));
    auto data = ZVClipboard::filesDataForPaths(paths);
    if (!data)
        return kNullStatus;
    zvtool::writeStdout(data->stdString());
    return 0;
}

// ---- index

bool parseRead(const std::string& word, int64_t values[3])
{
    size_t first = word.find(':'), second = word.find(':', first == std::string::npos ? first : first + 1);
    if (first == std::string::npos || second == std::string::npos)
        return false;
    std::string parts[3]
        = { word.substr(0, first), word.substr(first + 1, second - first - 1), word.substr(second + 1) };
    for (int i = 0; i < 3; ++i) {
        if (!zvtool::parseInteger(parts[i], INT64_MIN, INT64_MAX, values[i]))
            return false;
    }
    return true;
}

} // namespace

std::vector<std::pair<std::string, cliptool::Subcommand>>& cliptool::subcommands()
{
    static std::vector<std::pair<std::string, Subcommand>> registered;
    return registered;
}

cliptool::SubcommandRegistrar::SubcommandRegistrar(const char* name, Subcommand function)
{
    subcommands().emplace_back(name, function);
}

std::string cliptool::hex(const NData* data)
{
    return hexOf(data);
}

cliptool::Indexed cliptool::index(
    const std::vector<std::string>& files, const std::vector<std::string>& folders, int64_t stopAfterMs)
{
    auto proposal = NMutableArray::array();
    for (const auto& word : files)
        proposal->addObject(text(word));
    for (const auto& folder : folders) {
        auto entry = NMutableDictionary::dictionary();
        entry->setObject(text(folder), NSTR("path"));
        entry->setObject(NNumber::trueNumber(), NSTR("is_dir"));
        proposal->addObject(entry);
    }
    auto clipboard = nMake<ZVClipboard>();
    clipboard->setFileContractProposal(proposal);
    auto waiter = nMake<IndexRecorder>();
    auto indexer = nMake<ZVPClipboardFileIndexator>(waiter.get(), clipboard.get());
    Indexed indexed;
    if (stopAfterMs >= 0)
        indexed.reported = waiter->wait(double(stopAfterMs) / 1000.0);
    else
        indexed.reported = waiter->wait(300.0);
    indexer->stop();
    std::lock_guard<std::mutex> lock(waiter->mutex);
    indexed.result = waiter->result;
    indexed.calls = waiter->calls;
    indexed.contract = waiter->data ? NPropertyList::read(waiter->data).as<NDictionary>() : nullptr;
    return indexed;
}

namespace {

int indexCommand(const zvtool::Arguments& arguments)
{
    zvtool::Syntax syntax { { "--stop-after-ms" }, {}, 0, SIZE_MAX, { "--dir", "--read" } };
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, syntax, &words))
        return 2;
    int64_t stopAfter = -1;
    if (!zvtool::integerOption(arguments, "--stop-after-ms", -1, 0, 3600000, stopAfter))
        return 2;
    std::vector<std::array<int64_t, 3>> reads;
    for (const auto& word : zvtool::optionValues(arguments, syntax, "--read")) {
        int64_t values[3];
        if (!parseRead(word, values))
            return zvtool::usageError("clip index: --read INDEX:OFFSET:LENGTH");
        reads.push_back({ values[0], values[1], values[2] });
    }
    auto indexed = cliptool::index(words, zvtool::optionValues(arguments, syntax, "--dir"), stopAfter);
    if (!indexed.reported && stopAfter < 0)
        return zvtool::resultError(kNResultTimeout);
    auto result = NMutableDictionary::dictionary();
    NSmartPtr<NDictionary> contract = indexed.contract;
    result->setObject(NNumber::numberWithInt(indexed.result), NSTR("result"));
    result->setObject(NNumber::numberWithInt(indexed.calls), NSTR("calls"));
    result->setObject(contract ? jsonForm(contract) : null(), NSTR("contract"));
    if (int status = writeJSONLine(result))
        return status;
    auto sender = ZVFileSendContract::create();
    sender->setContract(contract);
    for (const auto& read : reads) {
        auto block = sender->readBlock(read[0], read[1], read[2]);
        zvtool::writeStdout((block ? hexOf(block) : std::string("null")) + "\n");
    }
    sender->close();
    return 0;
}

int clipCommand(const zvtool::Arguments& arguments)
{
    static const struct {
        const char* name;
        int (*function)(const zvtool::Arguments&);
    } commands[] = { { "text", textCommand }, { "cfhtml", cfhtmlCommand }, { "dib", dibCommand },
        { "scrap-decode", scrapDecode }, { "scrap-encode", scrapEncode }, { "uuids", uuidsCommand },
        { "files-data", filesDataCommand }, { "index", indexCommand } };
    if (arguments.empty())
        return zvtool::usageError("clip: expected a subcommand");
    zvtool::Arguments rest(arguments.begin() + 1, arguments.end());
    for (const auto& command : commands) {
        if (arguments[0] == command.name)
            return command.function(rest);
    }
    for (const auto& [name, function] : cliptool::subcommands()) {
        if (arguments[0] == name)
            return function(rest);
    }
    return zvtool::usageError("clip: unknown subcommand " + arguments[0]);
}

} // namespace

ZV_TOOL_COMMAND("clip",
    "text --set TEXT | text --type TYPE --hex HEX | cfhtml FILE | dib FILE --as png|tiff|jpeg | scrap-decode FILE | "
    "scrap-encode (JSON on stdin) | uuids --join UUID... | uuids --split TEXT | files-data PATH... | "
    "index PATH... [--dir PATH]... [--stop-after-ms N] [--read I:OFFSET:LENGTH]... | read [--types-only] | "
    "read-type TYPE | fill --serve SECONDS (JSON on stdin) | watch --seconds N | "
    "transfer --dst PATH [--cancel-after BYTES] [PATH]... [--dir PATH]... | receive --dst PATH --text T (JSON on stdin) | "
    "progress-text TOTAL DONE SPEED | file-label INDEX COUNT PATH  (clipboard conversions, the X11 clipboard and "
    "pasted files; data as hex; exit 3 for a null answer)",
    clipCommand);
