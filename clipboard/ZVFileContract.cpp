#include "clipboard/ZVFileContract.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NDate.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/io/NDigest.h"
#include "CvShared/text/NPropertyList.h"

namespace {

constexpr const char* kTag = "ZVFileSendContract";

// ---- Contracts produced in this process

// A canonical byte form of a property-list tree: kind, size and content, dictionary entries in the order of their
// keys' forms, so that a dictionary read back from its data gives the same form however its table enumerates.
void appendCanonical(std::string& out, const NObject* object);

void appendSized(std::string& out, char kind, std::string_view content)
{
    out += kind;
    uint64_t size = content.size();
    out.append(reinterpret_cast<const char*>(&size), sizeof(size));
    out += content;
}

// Kind and a size filled in by closeSized once the content has been appended in place after it.
size_t openSized(std::string& out, char kind)
{
    out += kind;
    out.append(sizeof(uint64_t), '\0');
    return out.size();
}

void closeSized(std::string& out, size_t contentStart)
{
    uint64_t size = out.size() - contentStart;
    std::memcpy(out.data() + contentStart - sizeof(size), &size, sizeof(size));
}

void appendCanonical(std::string& out, const NObject* object)
{
    NSmartPtr<NObject> value(const_cast<NObject*>(object));
    if (!value) {
        appendSized(out, 'z', {});
    } else if (auto string = value.as<NString>()) {
        appendSized(out, 's', string->stdString());
    } else if (auto number = value.as<NNumber>()) {
        auto text = number->description();
        appendSized(out, 'n', text ? text->stdString() : std::string());
    } else if (auto data = value.as<NData>()) {
        appendSized(out, 'd',
            data->length() != 0 ? std::string_view(reinterpret_cast<const char*>(data->bytes()), data->length())
                                : std::string_view());
    } else if (auto date = value.as<NDate>()) {
        double seconds = date->timeIntervalSinceReferenceDate();
        appendSized(out, 't', std::string_view(reinterpret_cast<const char*>(&seconds), sizeof(seconds)));
    } else if (auto array = value.as<NArray>()) {
        size_t start = openSized(out, 'a');
        for (uint64_t i = 0; i < array->count(); ++i)
            appendCanonical(out, array->rawObjectAtIndex(i));
        closeSized(out, start);
    } else if (auto dictionary = value.as<NDictionary>()) {
        std::vector<std::pair<std::string, std::string>> entries;
        NDictionaryIterator iterator(dictionary, true);
        NSmartPtr<NObject> entryValue;
        while (NSmartPtr<NObject> key = iterator.nextKey(entryValue)) {
            std::string keyForm, valueForm;
            appendCanonical(keyForm, key);
            appendCanonical(valueForm, entryValue);
            entries.emplace_back(std::move(keyForm), std::move(valueForm));
        }
        std::sort(entries.begin(), entries.end());
        size_t start = openSized(out, 'o');
        for (const auto& [key, entry] : entries) {
            out += key;
            out += entry;
        }
        closeSized(out, start);
    } else {
        auto text = value->description();
        appendSized(out, '?', text ? text->stdString() : std::string());
    }
}

std::string digestOf(const NDictionary* contract)
{
    std::string form;
    appendCanonical(form, contract);
    auto digest = NSHA::sha256OfBytes(form.data(), form.size());
    return digest ? digest->stdString() : std::string();
}

std::mutex gProducedMutex;
std::set<std::string>& producedDigests()
{
    static std::set<std::string>* digests = new std::set<std::string>;
    return *digests;
}

// A path inside the contract's folder: relative components only, none empty, "." or "..". One leading "/" is the
// separator after the folder.
bool isContainedEntryPath(const NString* path)
{
    std::u16string_view units = path->view();
    if (!units.empty() && units.front() == u'/')
        units.remove_prefix(1);
    if (units.empty())
        return false;
    while (true) {
        size_t slash = units.find(u'/');
        std::u16string_view component = units.substr(0, slash);
        if (component.empty() || component == u"." || component == u"..")
            return false;
        if (slash == std::u16string_view::npos)
            return true;
        units.remove_prefix(slash + 1);
    }
}

} // namespace

void ZVProducedContracts::note(const NData* contractData)
{
    auto contract = NPropertyList::read(contractData).as<NDictionary>();
    if (!contract)
        return;
    std::string digest = digestOf(contract);
    std::lock_guard<std::mutex> lock(gProducedMutex);
    producedDigests().insert(digest);
}

std::string ZVProducedContracts::find(const NDictionary* contract)
{
    if (contract == nullptr)
        return {};
    std::string digest = digestOf(contract);
    std::lock_guard<std::mutex> lock(gProducedMutex);
    return producedDigests().count(digest) != 0 ? digest : std::string();
}

void ZVProducedContracts::forget(const std::string& digest)
{
    std::lock_guard<std::mutex> lock(gProducedMutex);
    producedDigests().erase(digest);
}

// ---- ZVFileContract

NSmartPtr<ZVFileContract> ZVFileContract::create()
{
    return NClassFactory::create<ZVFileContract>();
}

void ZVFileContract::setContractId(int32_t contractId)
{
    contractIdWillChange(contractId);
    m_contractId = contractId;
}

NSmartPtr<ZVFileContractRunner> ZVFileContractRunner::create()
{
    return NClassFactory::create<ZVFileContractRunner>();
}

// ---- Contract paths

bool ZVContractPathComponents(const std::string& path, std::vector<std::string>& components)
{
    components.clear();
    if (path.empty() || path[0] != '/')
        return false;
    if (path.find('\0') != std::string::npos || path.find('\\') != std::string::npos)
        return false;
    if (path.size() == 1)
        return true;
    size_t start = 1;
    while (true) {
        size_t slash = path.find('/', start);
        std::string name = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (name.empty() || name == "." || name == "..")
            return false;
        components.push_back(name);
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

bool ZVIsContainedLinkTarget(const std::string& target, size_t depth)
{
    if (target.empty() || target[0] == '/' || target.find('\0') != std::string::npos)
        return false;
    int64_t level = int64_t(depth);
    size_t start = 0;
    while (start <= target.size()) {
        size_t slash = target.find('/', start);
        std::string name = target.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (name == "..") {
            if (--level < 0)
                return false;
        } else if (!name.empty() && name != ".") {
            ++level;
        }
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return true;
}

// ---- ZVFileSendContract

NSmartPtr<ZVFileSendContract> ZVFileSendContract::create()
{
    return nMake<ZVFileSendContract>();
}

ZVFileSendContract::ZVFileSendContract()
    : m_fileManager(NFileManager::defaultManager())
{
}

ZVFileSendContract::~ZVFileSendContract()
{
    closeFiles();
}

void ZVFileSendContract::closeFiles()
{
    for (auto& [index, handle] : m_openFiles)
        handle->closeFile();
    m_openFiles.clear();
}

void ZVFileSendContract::forgetContract()
{
    if (!m_producedDigest.empty())
        ZVProducedContracts::forget(m_producedDigest);
    m_producedDigest.clear();
}

void ZVFileSendContract::setContract(const NDictionary* contract)
{
    closeFiles();
    m_paths = nullptr;
    m_contract = const_cast<NDictionary*>(contract);
    m_producedDigest = ZVProducedContracts::find(contract);
    if (contract != nullptr)
        m_paths = contract->arrayForKey(NSTR("paths"));
}

int32_t ZVFileSendContract::close()
{
    closeFiles();
    forgetContract();
    return kNResultOK;
}

void ZVFileSendContract::closeFile(int64_t fileIndex)
{
    auto found = m_openFiles.find(fileIndex);
    if (found == m_openFiles.end())
        return;
    found->second->closeFile();
    m_openFiles.erase(found);
}

NSmartPtr<NFileHandle> ZVFileSendContract::fileForIndex(int64_t fileIndex)
{
    auto found = m_openFiles.find(fileIndex);
    if (found != m_openFiles.end())
        return found->second;
    if (fileIndex < 0 || uint64_t(fileIndex) >= m_paths->count())
        return nullptr;
    auto entry = m_paths->objectAtIndex(uint64_t(fileIndex)).as<NDictionary>();
    auto path = entry ? entry->stringObjectForKey(NSTR("path")) : nullptr;
    if (!path || !isContainedEntryPath(path))
        return nullptr;
    NSmartPtr<NString> base = m_contract->stringObjectForKey(NSTR("native_root"));
    if (!base)
        base = NString::emptyString();
    auto fullPath = base->stringByAppendingPathComponent(path);
    NSmartPtr<NFileHandle> handle;
    if (m_fileManager->openForReading(fullPath, handle) < 0 || !handle) {
        NLog(kTag, this, kNLogDebug, "Filed to open file for id: %d", int32_t(fileIndex));
        return nullptr;
    }
    m_openFiles[fileIndex] = handle;
    return handle;
}

NSmartPtr<NData> ZVFileSendContract::readBlock(int64_t fileIndex, int64_t offset, int64_t length)
{
    if (length < 0 || length > kMaxBlockLength)
        return nullptr;
    auto block = NMutableData::dataWithLength(uint64_t(length));
    uint64_t count = 0;
    if (!block || readBlockInto(fileIndex, offset, block->mutableBytes(), length, &count) < 0)
        return nullptr;
    block->setLength(count);
    return block;
}

int32_t ZVFileSendContract::readBlockInto(
    int64_t fileIndex, int64_t offset, uint8_t* buffer, int64_t length, uint64_t* outCount)
{
    *outCount = 0;
    // Only a contract that an indexer of this process produced is served: a dictionary from a peer could name any
    // file of this computer.
    if (!m_paths || m_producedDigest.empty())
        return kNResultFail;
    if (length < 0 || length > kMaxBlockLength || offset < 0)
        return kNResultFail;
    auto handle = fileForIndex(fileIndex);
    if (!handle)
        return kNResultFail;
    int32_t sought = handle->seekToFileOffset(offset);
    if (sought < 0) {
        NLog(kTag, this, kNLogDebug, "Filed to seek file for id: %d", int32_t(fileIndex));
        if (sought == kNResultEOF) {
            closeFile(fileIndex);
            return kNResultOK;
        }
        return sought;
    }
    uint64_t count = 0;
    int32_t result = length > 0 ? handle->read(buffer, uint64_t(length), &count) : kNResultOK;
    if (result == kNResultOK || count > 0) {
        *outCount = count;
        return kNResultOK;
    }
    if (result == kNResultEOF) {
        closeFile(fileIndex);
        return kNResultOK;
    }
    return result < 0 ? result : kNResultFail;
}
