// zvtool http: HTTP messages seen from the shell: parse, build, multipart, parameters and the message
// input stream, as JSON through our writer with bytes in Base64.
#include "ToolHTTP.h"

#include <cstdio>
#include <string>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NNull.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/io/NBase64.h"
#include "CvShared/io/NFileInputStream.h"
#include "CvShared/io/posix/NFileHandlePosix.h"
#include "CvShared/text/NJSON.h"
#include "CvShared/threads/NRunLoop.h"
#include "ZvTool.h"
#include "http/NHTTPMessage.h"
#include "http/NHTTPMessageInputStream.h"
#include "http/NHTTPRequest.h"
#include "http/NHTTPResponse.h"
#include "http/NMIMENode.h"
#include "net/NSocketConnector.h"

namespace {

using namespace httptool;

// Exit code for input that ended too early without a parse error, so a script can tell it from
// wrong usage, which gives 2, and from a parse error.
constexpr int kExitIncomplete = 3;

// The arguments without the repeatable options and their values, for checkSyntax, which takes each option once.
zvtool::Arguments withoutRepeatable(const zvtool::Arguments& arguments, const std::vector<std::string>& names)
{
    // With --header as a name, "build request --header A:1 --url U" becomes "build request --url
    // U".
    zvtool::Arguments rest;
    for (size_t i = 0; i < arguments.size(); ++i) {
        bool repeatable = false;
        for (const std::string& name : names)
            repeatable = repeatable || arguments[i] == name;
        // The extra step skips the option's value. An option that stands last has no value to skip
        // and is kept, so it reaches checkSyntax.
        if (repeatable && i + 1 < arguments.size())
            ++i;
        else
            rest.push_back(arguments[i]);
    }
    return rest;
}

// Takes the length from the string and not from a terminator, so zero bytes in the input survive.
NSmartPtr<NData> dataOf(const std::string& bytes)
{
    return NData::dataWithBytes(bytes.data(), bytes.size());
}

// Puts NNull in place of a null pointer, so the key stays in the output even when the message has
// no such value.
NSmartPtr<NObject> orNull(NObject* object)
{
    return object != nullptr ? NSmartPtr<NObject>(object) : NSmartPtr<NObject>(NNull::null());
}

NSmartPtr<NString> base64(const NData* data)
{
    // A missing body and an empty one look the same in the output: both give an empty string.
    return data != nullptr ? NBase64Encode(data) : NSmartPtr<NString>(NString::emptyString());
}

bool addHeaders(const zvtool::Arguments& arguments, NHTTPHeader* header)
{
    // Stops at the first line that cannot be split. Fields added before it stay in the header, but
    // both callers then give up the whole message.
    for (const std::string& line : options(arguments, "--header")) {
        NSmartPtr<NString> name, value;
        if (!splitHeader(line, name, value))
            return false;
        header->addField(name, value);
    }
    return true;
}

int parseCommand(const zvtool::Arguments& arguments)
{
    // arguments[0] is the mode word itself, so the kind is the second entry.
    std::string kind = arguments.size() > 1 ? arguments[1] : "";
    if (kind != "request" && kind != "response")
        return zvtool::usageError("http parse request|response [--chunk N] [--header-only]");
    if (!zvtool::checkSyntax(arguments, { { "--chunk" }, { "--header-only" }, 2, 2 }))
        return 2;
    int64_t chunk = 0;
    if (!zvtool::integerOption(arguments, "--chunk", 0, 0, INT64_MAX, chunk))
        return 2;
    bool headerOnly = zvtool::hasFlag(arguments, "--header-only");
    const std::string input = zvtool::readStdin();
    NSmartPtr<NHTTPMessage> message
        = kind == "request" ? NHTTPMessage::newRequestParser() : NHTTPMessage::newResponseParser();
    // Asks the parser anew on each call, so the same test serves as the loop's condition and for
    // the exit code at the end.
    auto done = [&] { return headerOnly ? message->isHeaderComplete() : message->isComplete(); };
    // Without --chunk the whole input is one piece. Empty input makes the step 0, but then the
    // loop condition fails at once and the zero step is never used.
    uint64_t step = chunk == 0 ? input.size() : uint64_t(chunk);
    uint64_t consumedTotal = 0;
    int32_t result = 0;
    for (uint64_t at = 0; at < input.size() && !done(); at += step) {
        // The last piece is cut to what is left: 10 bytes in chunks of 4 give 4, 4 and 2.
        uint64_t length = std::min<uint64_t>(step, input.size() - at);
        uint64_t consumed = 0;
        result = message->appendBytes(input.data() + at, length, &consumed, headerOnly ? NHTTPMessage::kHeaderOnly : 0);
        // Leaves before the addition below, so "consumed" counts the pieces before the failing
        // one.
        if (result < 0)
            break;
        consumedTotal += consumed;
        // Bytes left over mean that the message, or with --header-only its header, ended inside
        // this piece. Going on would start at the next step and pass over the leftover bytes.
        if (consumed < length)
            break;
    }
    // Printed after errors and for incomplete input too, so the output shows how far the parser
    // got; the exit code is settled afterwards.
    NSmartPtr<NMutableDictionary> out = NMutableDictionary::dictionary();
    out->setObject(NNumber::numberWithInt(result), NSTR("result"));
    out->setObject(NNumber::numberWithInt(int32_t(message->parseState())), NSTR("state"));
    out->setObject(orNull(message->method()), NSTR("method"));
    out->setObject(orNull(message->uri()), NSTR("uri"));
    out->setObject(orNull(message->version()), NSTR("version"));
    out->setObject(NNumber::numberWithInt(message->statusCode()), NSTR("status"));
    out->setObject(orNull(message->reasonPhrase()), NSTR("reason"));
    out->setObject(fieldList(message->header()), NSTR("fields"));
    out->setObject(base64(message->body()), NSTR("body64"));
    out->setObject(NNumber::numberWithInt64(int64_t(consumedTotal)), NSTR("consumed"));
    printJSON(out);
    if (result < 0)
        return zvtool::resultError(result);
    return done() ? 0 : kExitIncomplete;
}

NSmartPtr<NMutableData> readFile(const std::string& path)
{
    return NData::dataWithContentsOfFile(utf8(path));
}

// The bytes of --body-file: false (after a usage message) when it is given and cannot be read.
bool bodyOption(const zvtool::Arguments& arguments, NSmartPtr<NMutableData>& body)
{
    std::string path = zvtool::option(arguments, "--body-file");
    // Returns true and leaves body null when the option was not given, so callers must look at
    // both: false means stop, null means there is no body to set.
    if (path.empty())
        return true;
    body = readFile(path);
    if (body == nullptr)
        zvtool::usageError("cannot read " + path);
    return body != nullptr;
}

int writeSerialized(const NData* bytes)
{
    // Serializing gives null for a message that cannot be written out. This is reported as invalid
    // arguments, and nothing goes to standard output.
    if (bytes == nullptr)
        return zvtool::resultError(kNResultInvalidArguments);
    zvtool::writeStdout(bytes->stdString());
    return 0;
}

int buildRequest(const zvtool::Arguments& arguments)
{
    // Options that may be repeated are taken out first, because checkSyntax accepts each option
    // once; they are read from the full arguments further down.
    if (!zvtool::checkSyntax(withoutRepeatable(arguments, { "--header", "--part", "--file-part" }),
            { { "--url", "--method", "--version", "--body-file" }, { "--absolute" }, 2, 2 }))
        return 2;
    NSmartPtr<NURL> url = NURL::URLWithString(utf8(zvtool::option(arguments, "--url")));
    if (url == nullptr)
        return zvtool::usageError("http build request needs --url with a valid URL");
    std::string method = zvtool::option(arguments, "--method", "GET");
    std::string version = zvtool::option(arguments, "--version", "HTTP/1.1");
    NSmartPtr<NMutableHTTPRequest> request = NMutableHTTPRequest::requestWithURL(url, utf8(method), utf8(version));
    if (!addHeaders(arguments, request->header()))
        return zvtool::usageError("--header needs \"Name: value\"");
    NSmartPtr<NMutableData> body;
    // bodyOption has already printed its message, so the usage exit code is returned without
    // another one.
    if (!bodyOption(arguments, body))
        return 2;
    if (body != nullptr)
        request->setBody(body);
    for (const std::string& part : options(arguments, "--part")) {
        // Splits at the first equals sign, so a value may contain more of them: a=b=c gives the
        // name a and the value b=c.
        size_t equals = part.find('=');
        if (equals == std::string::npos)
            return zvtool::usageError("--part needs NAME=VALUE");
        request->addPart(NMIMENode::textPart(utf8(part.substr(0, equals)), utf8(part.substr(equals + 1))));
    }
    for (const std::string& part : options(arguments, "--file-part")) {
        size_t first = part.find('=');
        // Without a first equals sign there is no second one either, so the single test below
        // covers both cases.
        size_t second = first == std::string::npos ? first : part.find('=', first + 1);
        if (second == std::string::npos)
            return zvtool::usageError("--file-part needs NAME=FILENAME=PATH");
        // The path is everything after the second equals sign and may itself contain one: in
        // doc=a.txt=/tmp/a=b the path is /tmp/a=b.
        NSmartPtr<NMutableData> contents = readFile(part.substr(second + 1));
        if (contents == nullptr)
            return zvtool::usageError("cannot read " + part.substr(second + 1));
        NSmartPtr<NMIMENode> node = NMIMENode::node();
        node->setData(contents);
        node->setContentType(NSTR("application/octet-stream"));
        node->setName(utf8(part.substr(0, first)));
        // The length leaves out both equals signs: in doc=a.txt=/tmp/x they stand at 3 and 9, and
        // 9 - 3 - 1 = 5 characters from position 4 give a.txt.
        node->setFilename(utf8(part.substr(first + 1, second - first - 1)));
        request->addPart(node);
    }
    // --absolute puts the full URL in the request line; otherwise it holds the path and query.
    return writeSerialized(request->serializedData(zvtool::hasFlag(arguments, "--absolute")));
}

int buildResponse(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(
            withoutRepeatable(arguments, { "--header" }), { { "--status", "--text", "--body-file" }, {}, 2, 2 }))
        return 2;
    int64_t status = 0;
    // The option is tested for being empty first: integerOption falls back to its default of 0,
    // and a missing --status would then pass as status 0.
    if (zvtool::option(arguments, "--status").empty()
        || !zvtool::integerOption(arguments, "--status", 0, 0, 999, status))
        return zvtool::usageError("http build response needs --status N (0-999)");
    NSmartPtr<NHTTPResponse> response = nMake<NHTTPResponse>(int32_t(status), nullptr, nullptr, nullptr);
    if (!addHeaders(arguments, response->header()))
        return zvtool::usageError("--header needs \"Name: value\"");
    // Asks whether the option is present rather than whether its value is empty, so an empty text
    // counts as given.
    if (zvtool::hasFlag(arguments, "--text"))
        response->appendText(utf8(zvtool::option(arguments, "--text")));
    NSmartPtr<NMutableData> body;
    if (!bodyOption(arguments, body))
        return 2;
    if (body != nullptr)
        response->setBodyData(body);
    return writeSerialized(response->serializedData());
}

int buildCommand(const zvtool::Arguments& arguments)
{
    std::string kind = arguments.size() > 1 ? arguments[1] : "";
    if (kind == "request")
        return buildRequest(arguments);
    if (kind == "response")
        return buildResponse(arguments);
    return zvtool::usageError(
        "http build request --url URL [--method M] [--version V] [--header \"Name: value\"]... "
        "[--body-file F] [--part NAME=VALUE]... [--file-part NAME=FILENAME=PATH]... [--absolute] "
        "| http build response --status N [--text T] [--header \"Name: value\"]... [--body-file F]");
}

int multipartCommand(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { { "--boundary" }, {}, 1, 1 }))
        return 2;
    std::string boundary = zvtool::option(arguments, "--boundary");
    if (boundary.empty())
        return zvtool::usageError("http multipart --boundary B");
    NSmartPtr<NMutableArray> parts = NMIMENode::partsFromBody(dataOf(zvtool::readStdin()), utf8(boundary));
    // Null is a body that does not parse. Nothing is printed to standard output then, not even an
    // empty list.
    if (parts == nullptr)
        return zvtool::resultError(kNResultFail);
    NSmartPtr<NMutableArray> out = NMutableArray::array();
    for (uint64_t i = 0; i < parts->count(); ++i) {
        // The pointer is borrowed from the array, which lives to the end of the function.
        NMIMENode* part = queryInterfaceAs<NMIMENode>(parts->rawObjectAtIndex(i));
        NSmartPtr<NMutableDictionary> entry = NMutableDictionary::dictionary();
        entry->setObject(orNull(part->name()), NSTR("name"));
        entry->setObject(orNull(part->filename()), NSTR("filename"));
        entry->setObject(part->headers(), NSTR("headers"));
        entry->setObject(base64(part->data()), NSTR("data64"));
        out->addObject(entry);
    }
    printJSON(out);
    return 0;
}

int paramsCommand(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { { "--url", "--method", "--content-type" }, {}, 1, 1 }))
        return 2;
    NSmartPtr<NURL> url = NURL::URLWithString(utf8(zvtool::option(arguments, "--url")));
    if (url == nullptr)
        return zvtool::usageError("http params --url URL [--method M] [--content-type T]");
    NSmartPtr<NMutableHTTPRequest> request
        = NMutableHTTPRequest::requestWithURL(url, utf8(zvtool::option(arguments, "--method", "GET")));
    if (zvtool::hasFlag(arguments, "--content-type"))
        request->header()->setContentType(utf8(zvtool::option(arguments, "--content-type")));
    // Standard input is read after the URL has been checked, so a bad URL is reported without
    // waiting for input.
    request->setBody(dataOf(zvtool::readStdin()));
    NSmartPtr<NMutableDictionary> parameters = request->parameters();
    NSmartPtr<NMutableDictionary> out = NMutableDictionary::dictionary();
    NDictionaryIterator entries(parameters, true);
    NSmartPtr<NObject> value;
    // nextKey fills value along with the key and returns null after the last entry, which ends the
    // loop.
    while (NSmartPtr<NObject> key = entries.nextKey(value)) {
        // An uploaded file arrives as a MIME node among the plain values. It is shown as its
        // filename and size, without its contents.
        if (NMIMENode* part = queryInterfaceAs<NMIMENode>(value)) {
            NSmartPtr<NMutableDictionary> file = NMutableDictionary::dictionary();
            file->setObject(part->filename(), NSTR("filename"));
            file->setObject(
                NNumber::numberWithInt64(part->data() != nullptr ? int64_t(part->data()->length()) : 0), NSTR("size"));
            // Comes last because part points into the object that value held; the name and size
            // have to be read before value is replaced.
            value = file;
        }
        out->setObject(value, key);
    }
    printJSON(out);
    return 0;
}

// Reads standard input through the message input stream on a run loop and prints one line per message.
class StreamPrinter final : public NObject {
    N_CLASS_NAME(StreamPrinter)
public:
    N_QUERY_INTERFACE(NObject)

    StreamPrinter(NRunLoop* loop, bool requests, bool rawAfterFirst)
        : m_loop(loop)
        , m_requests(requests)
        , m_rawAfterFirst(rawAfterFirst)
    {
    }

    // Each message starts here. With a body the path is header, readAsync, message, printMessage;
    // without one printMessage follows directly. Each further step has to be asked for with
    // another readAsync, and a negative code at either event ends the run.
    void header(NHTTPMessageInputStream* stream, int32_t code)
    {
        if (code < 0)
            return finish(code);
        NSmartPtr<NHTTPHeader> header = m_requests ? headerOf(stream->request()) : headerOf(stream->response());
        if (header == nullptr)
            return finish(kNResultFail);
        // Without a body the message is whole at its header.
        if (header->contentLength() <= 0)
            return printMessage(stream);
        stream->readAsync(m_loop);
    }

    void message(NHTTPMessageInputStream* stream, int32_t code)
    {
        // The end of the input arrives as a negative code as well; finish tells it apart from
        // errors.
        if (code < 0)
            return finish(code);
        printMessage(stream);
    }

    // Stays at -1 until the run has ended through finish or readRaw; readStreamCommand turns a
    // value still negative into exit code 1.
    int m_exit = -1;

private:
    // Requests and responses are handled by one template, and a null message gives a null header,
    // so the caller has one case to test.
    template <class T> static NSmartPtr<NHTTPHeader> headerOf(const NSmartPtr<T>& message)
    {
        return message != nullptr ? message->header() : nullptr;
    }

    void printMessage(NHTTPMessageInputStream* stream)
    {
        NSmartPtr<NMutableDictionary> out = NMutableDictionary::dictionary();
        out->setObject(NSTR("message"), NSTR("event"));
        if (m_requests) {
            NSmartPtr<NHTTPRequest> request = stream->request();
            out->setObject(request->method(), NSTR("method"));
            out->setObject(request->url()->relativeString(), NSTR("uri"));
            out->setObject(request->version(), NSTR("version"));
            out->setObject(fieldList(request->header()), NSTR("fields"));
            out->setObject(base64(request->body()), NSTR("body64"));
        } else {
            NSmartPtr<NHTTPResponse> response = stream->response();
            out->setObject(response->version(), NSTR("version"));
            out->setObject(NNumber::numberWithInt(response->statusCode()), NSTR("status"));
            out->setObject(response->statusText(), NSTR("reason"));
            out->setObject(fieldList(response->header()), NSTR("fields"));
            out->setObject(base64(response->dataBody()), NSTR("body64"));
        }
        printJSON(out);
        // In this mode the first message is also the last: the rest of the input is taken as plain
        // bytes, and no further message is asked for.
        if (m_rawAfterFirst)
            return readRaw(stream);
        stream->readAsync(m_loop);
    }

    void readRaw(NHTTPMessageInputStream* stream)
    {
        // The asynchronous reading has to end before readAll, or both would draw from the same
        // input.
        stream->stopReading();
        NSmartPtr<NMutableData> rest = stream->readAll();
        if (rest == nullptr)
            return finish(kNResultFail);
        NSmartPtr<NMutableDictionary> out = NMutableDictionary::dictionary();
        out->setObject(NSTR("raw"), NSTR("event"));
        out->setObject(base64(rest), NSTR("data64"));
        printJSON(out);
        // Set before the loop is stopped, because readStreamCommand reads it as soon as run
        // returns.
        m_exit = 0;
        m_loop->stop();
    }

    void finish(int32_t code)
    {
        NSmartPtr<NMutableDictionary> out = NMutableDictionary::dictionary();
        // The end of the input between messages is the normal way out, with event "end" and exit
        // code 0. Other codes give "error" and 1.
        out->setObject(code == kNResultEOF ? NSTR("end") : NSTR("error"), NSTR("event"));
        out->setObject(NNumber::numberWithInt(code), NSTR("code"));
        printJSON(out);
        m_exit = code == kNResultEOF ? 0 : 1;
        m_loop->stop();
    }

    // A plain pointer without ownership: readStreamCommand holds the loop until after run has
    // returned.
    NRunLoop* m_loop;
    bool m_requests;
    bool m_rawAfterFirst;
};

int readStreamCommand(const zvtool::Arguments& arguments)
{
    std::string kind = arguments.size() > 1 ? arguments[1] : "";
    if (kind != "requests" && kind != "responses")
        return zvtool::usageError("http read-stream requests|responses [--raw-after-first]");
    if (!zvtool::checkSyntax(arguments, { {}, { "--raw-after-first" }, 2, 2 }))
        return 2;
    NSmartPtr<NRunLoop> loop = NRunLoop::create();
    NSmartPtr<NFileInputStream> input = NFileInputStream::inputStreamWithFileHandle(NFileHandlePosix::standardInput());
    if (loop == nullptr || input == nullptr)
        return zvtool::resultError(kNResultFail);
    NSmartPtr<NHTTPMessageInputStream> stream = nMake<NHTTPMessageInputStream>(input, kind == "requests");
    NSmartPtr<StreamPrinter> printer
        = nMake<StreamPrinter>(loop, kind == "requests", zvtool::hasFlag(arguments, "--raw-after-first"));
    // Both handlers are attached before the first readAsync, so no event can be missed. The
    // printer is held by a local smart pointer that lives past the run.
    stream->headerReceived().add(printer.get(), &StreamPrinter::header);
    stream->messageReceived().add(printer.get(), &StreamPrinter::message);
    // Only starts the reading; the events are delivered inside run, which lasts until the printer
    // stops the loop.
    stream->readAsync(loop);
    loop->run();
    // finish stops the loop but not the stream, so the stream is stopped here before the printer
    // goes away.
    stream->stopReading();
    return printer->m_exit < 0 ? 1 : printer->m_exit;
}

// HEAD over a direct connection; the answer's header is read with the blocking reader, which leaves any
// byte after it in the stream.
int headCommand(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, { {}, {}, 2, 2 }, &words))
        return 2;
    NSmartPtr<NURL> url = NURL::URLWithString(utf8(words[1]));
    // The order matters: the null test guards the scheme, and the port is tested because it is
    // used without a further check when connecting.
    if (url == nullptr || !url->scheme()->isEqual(NSTR("http")) || url->port() == nullptr)
        return zvtool::usageError("http head needs an http URL");
    NSmartPtr<NSocketConnector> connector = NSocketConnector::create();
    int32_t result = connector->connect(NHostEndpoint::create(url->host(), url->port()->int64Value()), nullptr, 10.0);
    if (result < 0)
        return zvtool::resultError(result);
    // Written with the path alone in the request line, as fits a direct connection to the server.
    NSmartPtr<NData> request = NMutableHTTPRequest::requestWithURL(url, NSTR("HEAD"))->serializedData(false);
    if (request == nullptr)
        return zvtool::resultError(kNResultInvalidArguments);
    result = connector->outputStream()->write(request->bytes(), request->length());
    if (result < 0)
        return zvtool::resultError(result);
    NSmartPtr<NInputStream> input = connector->inputStream();
    // Reading gets its own limit, apart from the one passed to connect.
    input->setTimeout(10.0);
    NSmartPtr<NHTTPMessage> answer = NHTTPMessage::newResponseParser();
    // An answer to HEAD has no body even when it carries a Content-Length, so reading stops at the
    // end of the header instead of waiting for that many bytes.
    result = answer->readHeaderFromStream(input);
    if (result < 0)
        return zvtool::resultError(result);
    std::printf(
        "%s %d %s\n", answer->version()->UTF8String(), answer->statusCode(), answer->reasonPhrase()->UTF8String());
    answer->header()->forEachLine([](const NString* name, const NString* value) {
        std::printf("%s: %s\n", name->UTF8String(), value->UTF8String());
    });
    return 0;
}

int http(const zvtool::Arguments& arguments)
{
    // Each command gets the full list with the mode word still in front, which is why their kinds
    // and operands start at index 1.
    std::string mode = arguments.empty() ? "" : arguments[0];
    if (mode == "parse")
        return parseCommand(arguments);
    if (mode == "build")
        return buildCommand(arguments);
    if (mode == "multipart")
        return multipartCommand(arguments);
    if (mode == "params")
        return paramsCommand(arguments);
    if (mode == "read-stream")
        return readStreamCommand(arguments);
    if (mode == "head")
        return headCommand(arguments);
    return zvtool::usageError("http parse|build|multipart|params|read-stream|head ...");
}

} // namespace

// Makes http available as a tool command. The help text repeats the list of modes from the usage
// message in http, so a new mode has to be added in both places.
ZV_TOOL_COMMAND("http", "http parse|build|multipart|params|read-stream|head ...: HTTP messages", http);
