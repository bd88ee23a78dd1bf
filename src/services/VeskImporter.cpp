#include "services/VeskImporter.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QStringList>
#include <QTemporaryFile>
#include <QTextStream>
#include <QVariant>
#include <QtDebug>

namespace {

const QString kDefaultFileName = QStringLiteral(".veskrc");
const QString kMainSection = QStringLiteral("[main]");
const QString kServerListKey = QStringLiteral("srv_ent");
// VESK writes this for a mount point or user it does not use.
const QString kNoneValue = QStringLiteral("(none)");
const QString kPasswordMask = QStringLiteral("********");

constexpr quint32 kDefaultPort = 8000;
constexpr quint32 kHighestPort = 65535;
constexpr int kDefaultVeskType = 1;

// VESK's server types: 0 and 2 are its two Shoutcast flavours; 3 is a kind RAVIX has no
// client for, which is left out without complaint.
constexpr int kVeskShoutcast = 0;
constexpr int kVeskIcecast = 1;
constexpr int kVeskShoutcast2 = 2;
constexpr int kVeskUnsupported = 3;

constexpr int kRavixIcecast = 1;
constexpr int kRavixShoutcast = 2;

// A text key as the INI reader gives it: an unquoted comma turns the value into a list,
// which no server field can hold.
struct TextValue {
    QString text;
    bool isList = false;
};

TextValue readText(const QSettings& settings, const QString& key)
{
    const QVariant value = settings.value(key);
    const int type = value.typeId();
    if (type == QMetaType::QStringList || type == QMetaType::QVariantList) {
        return {QString(), true};
    }
    return {value.toString(), false};
}

bool isControlCharacter(QChar character)
{
    return character.unicode() < 0x20 || character.unicode() == 0x7f;
}

// The INI reader decodes "\n", "\t", "\0" and the like, and these texts later go into the
// source clients' request lines, where a line break would start a header of its own.
bool hasControlCharacter(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(), isControlCharacter);
}

// A server name for the log: a name from the list line holds no line break, but may hold
// other control characters, which are shown as escapes rather than written into the log.
QString printableName(const QString& name)
{
    QString printable;
    printable.reserve(name.size());
    for (const QChar character : name) {
        if (isControlCharacter(character)) {
            printable += QStringLiteral("\\x%1").arg(int(character.unicode()), 2, 16, QLatin1Char('0'));
        } else {
            printable += character;
        }
    }
    return printable;
}

QString textFault(const QString& serverName, const char* key, const TextValue& value)
{
    // The value itself stays out of the message: it may be the password.
    if (value.isList) {
        return QStringLiteral("Server %1 has a list value in %2").arg(serverName, QLatin1String(key));
    }
    if (hasControlCharacter(value.text)) {
        return QStringLiteral("Server %1 has a control character in %2").arg(serverName, QLatin1String(key));
    }
    return QString();
}

// Why the server cannot be used, or empty when it can: the first fault in the order of the
// file's keys.
QString serverFault(const SettingsManager::ServerSettings& server, const TextValue& address,
                    const TextValue& password, const TextValue& mount, const TextValue& user)
{
    if (hasControlCharacter(server.name)) {
        return QStringLiteral("Server %1 has a control character in name").arg(printableName(server.name));
    }
    QString fault = textFault(server.name, "address", address);
    if (!fault.isEmpty()) {
        return fault;
    }
    if (server.port < 1 || server.port > kHighestPort) {
        return QStringLiteral("Server %1 has an invalid port %2").arg(server.name, QString::number(server.port));
    }
    const std::pair<const char*, const TextValue*> laterTexts[] = {
        {"password", &password}, {"mount", &mount}, {"usr", &user}};
    for (const auto& [key, value] : laterTexts) {
        fault = textFault(server.name, key, *value);
        if (!fault.isEmpty()) {
            return fault;
        }
    }
    return QString();
}

// Qt's INI reader turns a value whose text begins with '@' into a Qt type the file names:
// "@Variant(" takes any type a data stream can hold, images among them. VESK writes text and
// numbers only, so each value or list item whose text would begin with a single '@' gets a
// second one in front, which the reader takes as the literal '@' of a text. Where a value and
// its items begin, and what their first characters decode to, is the reader's own business:
// quotes and line ends inside quotes, a backslash that joins lines or hides an '=', escapes of
// any length that wrap at 16 bits or give nothing, a byte order mark its UTF-8 decoder drops.
// So the reader's way of reading is followed here step by step; a guess at it lets a typed
// value through.

bool isIniSpace(char character)
{
    return character == ' ' || character == '\t' || character == '\n' || character == '\r';
}

bool isIniBlank(char character)
{
    return character == ' ' || character == '\t';
}

bool isHexDigit(char character)
{
    return (character >= '0' && character <= '9') || (character >= 'a' && character <= 'f')
           || (character >= 'A' && character <= 'F');
}

int hexValue(char character)
{
    if (character <= '9') {
        return character - '0';
    }
    return (character | 0x20) - 'a' + 10;
}

// One line as the reader takes it: from start to end, with its first '=' outside quotes.
struct IniLine {
    qsizetype start = 0;
    qsizetype end = 0;
    qsizetype equals = -1;
};

// The reader's next line from position on; false when none is left. A backslash takes the
// character after it (a line end too), a line end or ';' inside quotes belongs to the line, and
// a ';' that begins a line makes the rest of that line a comment.
bool nextIniLine(const QByteArray& data, qsizetype& position, IniLine& line)
{
    const qsizetype size = data.size();
    qsizetype start = position;
    while (start < size && isIniSpace(data.at(start))) {
        ++start;
    }
    qsizetype equals = -1;
    bool isQuoted = false;
    qsizetype i = start;
    while (i < size) {
        const char character = data.at(i++);
        if (character == '=') {
            if (!isQuoted && equals < 0) {
                equals = i - 1;
            }
        } else if (character == '\n' || character == '\r') {
            if (i == start + 1) {
                ++start;
            } else if (!isQuoted) {
                --i;
                break;
            }
        } else if (character == '\\') {
            if (i < size) {
                const char escaped = data.at(i++);
                if (i < size) {
                    const char next = data.at(i);
                    if ((escaped == '\n' && next == '\r') || (escaped == '\r' && next == '\n')) {
                        ++i;
                    }
                }
            }
        } else if (character == '"') {
            isQuoted = !isQuoted;
        } else if (character == ';') {
            if (i == start + 1) {
                while (i < size && data.at(i) != '\n' && data.at(i) != '\r') {
                    ++i;
                }
                while (i < size && isIniSpace(data.at(i))) {
                    ++i;
                }
                start = i;
            } else if (!isQuoted) {
                --i;
                break;
            }
        }
    }
    position = i;
    line = IniLine{start, i, equals};
    return i > start;
}

// Adds where the items of one value, data[begin, end), begin when their text would begin with
// a single '@'. The text is decoded as the reader decodes it: escapes are added as they are,
// and the runs of bytes between them go through one UTF-8 decoder for the whole value, which
// drops a byte order mark and holds an unfinished character over to the next run.
void addTypedItemStarts(const QByteArray& data, qsizetype begin, qsizetype end, QList<qsizetype>& starts)
{
    static const char kEscapeCodes[] = "abfnrtv\"?'\\";
    QStringDecoder fromUtf8(QStringDecoder::Utf8);
    QString text;
    bool isQuoted = false;
    qsizetype i = begin;
    const auto skipBlanks = [&] {
        while (i < end && isIniBlank(data.at(i))) {
            ++i;
        }
    };
    skipBlanks();
    qsizetype itemStart = i;
    const auto finishItem = [&] {
        if (text.startsWith(u'@') && !text.startsWith(u"@@")) {
            starts.append(itemStart);
        }
        text.clear();
    };
    while (i < end) {
        const char character = data.at(i);
        if (character == '\\') {
            if (++i >= end) {
                break;
            }
            const char code = data.at(i++);
            if (code != '\0' && std::strchr(kEscapeCodes, code)) {
                // Decodes to a control character or to the code itself, never to '@'.
                text += QLatin1Char(code);
            } else if (code == 'x') {
                if (i < end && isHexDigit(data.at(i))) {
                    char16_t value = 0;
                    for (; i < end && isHexDigit(data.at(i)); ++i) {
                        value = char16_t((value << 4) + hexValue(data.at(i)));
                    }
                    text += QChar(value);
                }
            } else if (code >= '0' && code <= '7') {
                char16_t value = char16_t(code - '0');
                for (; i < end && data.at(i) >= '0' && data.at(i) <= '7'; ++i) {
                    value = char16_t((value << 3) + (data.at(i) - '0'));
                }
                text += QChar(value);
            } else if ((code == '\n' || code == '\r') && i < end && (data.at(i) == '\n' || data.at(i) == '\r')
                       && data.at(i) != code) {
                ++i;
            }
            // Any other character after a backslash is dropped with it.
            continue;
        }
        if (character == '"') {
            ++i;
            isQuoted = !isQuoted;
            if (!isQuoted) {
                skipBlanks();
            }
            continue;
        }
        if (character == ',' && !isQuoted) {
            finishItem();
            ++i;
            skipBlanks();
            itemStart = i;
            continue;
        }
        // A run of bytes up to the next backslash, quote or comma.
        qsizetype runEnd = i + 1;
        while (runEnd < end && data.at(runEnd) != '\\' && data.at(runEnd) != '"' && data.at(runEnd) != ',') {
            ++runEnd;
        }
        text += fromUtf8(QByteArrayView(data).sliced(i, runEnd - i));
        i = runEnd;
    }
    finishItem();
}

// An escape, so that the decoder's state stays as it was. Whatever an item begins with when
// its text begins with '@' ends a hex escape: '@', a backslash, a quote or a byte of UTF-8.
const QByteArray kEscapedAtSign = QByteArrayLiteral("\\x40");

QByteArray withLiteralAtSigns(const QByteArray& content)
{
    QList<qsizetype> offsets;
    qsizetype position = content.startsWith("\xef\xbb\xbf") ? 3 : 0;
    IniLine line;
    while (nextIniLine(content, position, line)) {
        if (content.at(line.start) == '[' || line.equals < 0) {
            continue;
        }
        addTypedItemStarts(content, line.equals + 1, line.end, offsets);
    }
    QByteArray safe;
    safe.reserve(content.size() + offsets.size() * kEscapedAtSign.size());
    qsizetype copied = 0;
    for (const qsizetype offset : std::as_const(offsets)) {
        safe.append(content.constData() + copied, offset - copied).append(kEscapedAtSign);
        copied = offset;
    }
    return safe.append(content.constData() + copied, content.size() - copied);
}

} // namespace

VeskImporter::VeskImporter()
{
    const QString home = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    const QString path = QDir(home).filePath(kDefaultFileName);
    if (QFileInfo(path).isFile()) {
        configPath = path;
        configFound = true;
    }
}

VeskImporter::~VeskImporter() = default;

VeskImporter::ErrorCode VeskImporter::readVeskServerList()
{
    const QString prefix = methodName(Q_FUNC_INFO) + QStringLiteral(": ");
    if (configPath.isEmpty()) {
        setLastError(prefix + QStringLiteral("Vesk config file path is empty"), int(ErrorCode::EmptyPath),
                     LogLevel::Critical);
        return ErrorCode::EmptyPath;
    }
    const QFileInfo fileInfo(configPath);
    if (!fileInfo.isFile()) {
        setLastError(prefix + QStringLiteral("Vesk config file not found"), int(ErrorCode::FileNotFound),
                     LogLevel::Critical);
        return ErrorCode::FileNotFound;
    }
    if (!fileInfo.isReadable()) {
        setLastError(prefix + QStringLiteral("Vesk config file not readable"), int(ErrorCode::FileNotReadable),
                     LogLevel::Critical);
        return ErrorCode::FileNotReadable;
    }
    QFile file(configPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        setLastError(prefix + QStringLiteral("Could not open vesk config file for reading"),
                     int(ErrorCode::FileNotReadable), LogLevel::Critical);
        return ErrorCode::FileNotReadable;
    }
    // The reader below gets a copy in which no value can name a Qt type to decode.
    QTemporaryFile safeCopy;
    if (!safeCopy.open() || safeCopy.write(withLiteralAtSigns(file.readAll())) < 0 || !safeCopy.flush()) {
        setLastError(prefix + QStringLiteral("Could not copy vesk config file for reading"),
                     int(ErrorCode::FileNotReadable), LogLevel::Critical);
        return ErrorCode::FileNotReadable;
    }
    file.seek(0);

    QString listValue;
    bool isInMain = false;
    QTextStream stream(&file);
    QString line;
    while (stream.readLineInto(&line)) {
        line = line.trimmed();
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            isInMain = line == kMainSection;
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (isInMain && line.startsWith(kServerListKey) && equals >= 0) {
            listValue = line.mid(equals + 1).trimmed();
            break;
        }
    }
    file.close();
    if (listValue.isEmpty()) {
        setLastError(prefix + QStringLiteral("No servers found in the veskrc file"), int(ErrorCode::NoServers),
                     LogLevel::Critical);
        return ErrorCode::NoServers;
    }

    const QStringList names = listValue.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    QSettings settings(safeCopy.fileName(), QSettings::IniFormat);
    serverList.clear();
    namesWithoutSection.clear();
    for (const QString& entry : names) {
        const QString name = entry.trimmed();
        if (name.isEmpty()) {
            continue;
        }
        // Every value of such a name would be a default: an Icecast server with no address.
        settings.beginGroup(name);
        const bool hasSection = !settings.childKeys().isEmpty();
        settings.endGroup();
        if (!hasSection) {
            namesWithoutSection.append(name);
            continue;
        }
        const QString group = name + QLatin1Char('/');
        SettingsManager::ServerSettings server;
        server.name = name;
        const TextValue address = readText(settings, group + QStringLiteral("address"));
        server.address = address.text;
        server.port = settings.value(group + QStringLiteral("port"), kDefaultPort).toUInt();
        const TextValue password = readText(settings, group + QStringLiteral("password"));
        server.password = password.text;
        TextValue mount = readText(settings, group + QStringLiteral("mount"));
        TextValue user = readText(settings, group + QStringLiteral("usr"));
        const int veskType = settings.value(group + QStringLiteral("type"), kDefaultVeskType).toInt();

        if (veskType == kVeskUnsupported) {
            continue;
        }
        if (veskType != kVeskShoutcast && veskType != kVeskIcecast && veskType != kVeskShoutcast2) {
            setLastError(prefix + QStringLiteral("Unknown server type %1").arg(veskType),
                         int(ErrorCode::UnknownServerType), LogLevel::Critical);
            continue;
        }
        server.serverType = veskType == kVeskIcecast ? kRavixIcecast : kRavixShoutcast;
        server.icecastProtocol = settings.value(group + QStringLiteral("protocol"), 0).toInt() == 1 ? 1 : 0;
        server.useEncryption = settings.value(group + QStringLiteral("tls"), 0).toInt() == 1;
        if (mount.text == kNoneValue) {
            mount.text.clear();
        }
        if (user.text == kNoneValue) {
            user.text.clear();
        }
        server.mountpoint = mount.text;
        server.user = user.text;

        const QString fault = serverFault(server, address, password, mount, user);
        // One unusable server makes the whole file count as malformed: the server dialog
        // merges whatever the list holds, so a half-imported file would go unnoticed.
        if (!fault.isEmpty()) {
            serverList.clear();
            namesWithoutSection.clear();
            setLastError(prefix + fault, int(ErrorCode::InvalidServer), LogLevel::Critical);
            return ErrorCode::InvalidServer;
        }
        serverList.append(server);
    }
    if (!namesWithoutSection.isEmpty()) {
        qWarning().noquote() << QStringLiteral("VESK import: %1 listed server name(s) have no section of their own "
                                               "and were left out")
                                    .arg(namesWithoutSection.size());
    }
    return ErrorCode::Success;
}

void VeskImporter::printServers()
{
    if (serverList.isEmpty()) {
        qDebug() << "No servers available to print.";
        return;
    }
    qDebug() << "\n========== Found Servers ==========";
    qDebug() << "Total servers found:" << serverList.size();
    qDebug() << "";
    for (qsizetype index = 0; index < serverList.size(); ++index) {
        const SettingsManager::ServerSettings& server = serverList.at(index);
        qDebug().noquote() << QStringLiteral("Server #%1: %2").arg(QString::number(index + 1), server.name);
        qDebug() << "  Address:" << server.address;
        qDebug() << "  Port:" << server.port;
        qDebug() << "  User:" << server.user;
        if (server.password.isEmpty()) {
            qDebug() << "  Password:";
        } else {
            qDebug() << "  Password:" << kPasswordMask;
        }
        qDebug() << "  Mountpoint:" << server.mountpoint;
        QString type = QStringLiteral("Unknown");
        if (server.serverType == kRavixIcecast) {
            type = QStringLiteral("Icecast");
        } else if (server.serverType == kRavixShoutcast) {
            type = QStringLiteral("Shoutcast");
        }
        qDebug() << "  Server Type:" << type;
        if (server.serverType == kRavixIcecast) {
            const QString protocol = server.icecastProtocol != 0 ? QStringLiteral("SOURCE") : QStringLiteral("PUT");
            qDebug() << "  Protocol:" << protocol;
        }
        qDebug() << "  Encryption:" << (server.useEncryption ? QStringLiteral("Enabled") : QStringLiteral("Disabled"));
        qDebug() << "";
    }
    qDebug() << "====================================\n";
}
