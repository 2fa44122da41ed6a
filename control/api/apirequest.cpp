/*
 * Parses one HTTP request from the bytes received so far, checks its token and content type, and
 * builds the head of an answer. Parsing keeps nothing between calls: while bytes are missing it
 * returns a default-constructed request, and the caller can try again with a longer buffer. Size
 * limits are checked before the parts they bound are used.
 */
#include "control/api/apirequest.h"

namespace {

ApiRequest rejected(int status, const char* error)
{
    // Starts from a fresh request, so nothing parsed before the error reaches the caller.
    ApiRequest request;
    request.state = ApiRequest::State::Rejected;
    request.status = status;
    request.error = QString::fromLatin1(error);
    return request;
}

bool parseRequestLine(const QByteArray& line, ApiRequest& request)
{
    // Splitting at single spaces means a doubled space adds an empty part, so "GET  /x HTTP/1.1"
    // gives four parts and is refused.
    const QList<QByteArray> parts = line.trimmed().split(' ');
    if (parts.size() != 3 || parts.at(2) != "HTTP/1.1")
        return false;
    request.method = parts.at(0);
    request.target = parts.at(1);
    return true;
}

// Returns the error of a bad header line, or null when the line was stored.
const char* parseHeaderLine(const QByteArray& rawLine, ApiRequest& request, int& status)
{
    const QByteArray line = rawLine.trimmed();
    const qsizetype colon = line.indexOf(':');
    status = 400;
    // A colon at 0 means an empty name, and -1 means there is no colon.
    if (line.isEmpty() || colon <= 0)
        return "Invalid header";
    // Lower case lets the lookups use one spelling and makes "Host" and "host" count as
    // duplicates.
    const QByteArray name = line.left(colon).trimmed().toLower();
    if (request.headers.contains(name))
        return "Duplicate header";
    request.headers.insert(name, line.mid(colon + 1).trimmed());
    return nullptr;
}

bool readBodyLength(const ApiRequest& request, qint64& length)
{
    // No header means an empty body; text that is not a number, or overflows, clears ok.
    length = 0;
    const auto header = request.headers.constFind("content-length");
    if (header == request.headers.cend())
        return true;
    bool ok = false;
    length = header->toLongLong(&ok, 10);
    return ok && length >= 0 && length <= ApiRequest::MaximumBodyBytes;
}

} // namespace

ApiRequest ApiRequest::parse(const QByteArray& buffer)
{
    if (buffer.size() > MaximumRequestBytes)
        return rejected(413, "Request too large");
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    // Without the blank line the headers may still be arriving, so this is an error only once they
    // exceed their limit.
    if (headerEnd < 0)
        return buffer.size() <= MaximumHeaderBytes ? ApiRequest() : rejected(431, "Headers too large");
    if (headerEnd > MaximumHeaderBytes)
        return rejected(431, "Headers too large");

    ApiRequest request;
    // Splitting at the line feed leaves a carriage return on the lines, which the trimming in both
    // line parsers removes.
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    if (!parseRequestLine(lines.first(), request))
        return rejected(400, "Invalid request");
    for (qsizetype i = 1; i < lines.size(); ++i) {
        int status = 0;
        if (const char* error = parseHeaderLine(lines.at(i), request, status))
            return rejected(status, error);
    }
    if (request.headers.contains("transfer-encoding"))
        return rejected(400, "Chunked requests unsupported");
    qint64 length = 0;
    if (!readBodyLength(request, length))
        return rejected(413, "Invalid body length");
    const qsizetype bodyStart = headerEnd + 4;
    // With headerEnd at 40 and a length of 10, the body starts at 44 and 54 bytes are needed.
    // Bytes beyond that are ignored.
    if (buffer.size() < bodyStart + length)
        return ApiRequest();
    request.body = buffer.mid(bodyStart, length);
    request.state = State::Complete;
    return request;
}

bool ApiRequest::authorisedBy(const QByteArray& token) const
{
    // An empty token authorises nobody.
    if (token.isEmpty())
        return false;
    const QByteArray expected = QByteArrayLiteral("Bearer ") + token;
    const QByteArray given = headers.value("authorization");
    // Compare every byte whatever the first difference, so timing tells nothing about the token.
    unsigned char difference = given.size() == expected.size() ? 0 : 1;
    // The loop's length depends on the expected value alone; missing bytes count as 0, and a
    // length mismatch has already set the result to unequal.
    for (qsizetype i = 0; i < expected.size(); ++i)
        difference |= static_cast<unsigned char>(expected.at(i) ^ (i < given.size() ? given.at(i) : 0));
    return difference == 0;
}

bool ApiRequest::hasJsonContentType() const
{
    const auto header = headers.constFind("content-type");
    if (header == headers.cend())
        return false;
    // Parameters are dropped, so "application/json; charset=utf-8" passes.
    return header->split(';').first().trimmed() == "application/json";
}

QByteArray apiReplyHead(int status, qsizetype bodyBytes)
{
    QByteArray head;
    head += "HTTP/1.1 " + QByteArray::number(status) + " Response\r\n";
    head += "Content-Type: application/json\r\n";
    head += "Cache-Control: no-store\r\n";
    head += "Connection: close\r\n";
    // The count must match the bytes sent after this head, and the blank line ends the headers.
    head += "Content-Length: " + QByteArray::number(bodyBytes) + "\r\n\r\n";
    return head;
}

QByteArray apiReply(int status, const QByteArray& compactJson)
{
    return apiReplyHead(status, compactJson.size()) + compactJson;
}
