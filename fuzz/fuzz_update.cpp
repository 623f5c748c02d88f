// What an update server sends, over any bytes: its 260-byte frames read as the client reads them
// (the expected texts, the announced lengths), and what "vine programu" announces taken as an
// update bundle and checked against the installation's key. Nothing may crash, and nothing that
// is not signed by the key may ever leave an installer behind.
#include <cstddef>
#include <cstdint>
#include <memory>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "update/updatebundle.h"
#include "update/updateprotocol.h"

namespace {

struct Harness
{
    QTemporaryDir folder;
    UpdateKey key;
    QString bundle = folder.filePath(QStringLiteral("bundle.part"));
    QString installer = folder.filePath(QStringLiteral("setup.exe"));

    Harness()
    {
        // A key of this run: no input can be signed by it.
        EVP_PKEY* pkey = EVP_EC_gen("P-256");
        BIO* bio = BIO_new(BIO_s_mem());
        if (!pkey || !bio || PEM_write_bio_PUBKEY(bio, pkey) != 1)
            __builtin_trap();
        char* pem = nullptr;
        const long length = BIO_get_mem_data(bio, &pem);
        const QString path = folder.filePath(QStringLiteral("update.pem"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(pem, length) != length)
            __builtin_trap();
        file.close();
        BIO_free(bio);
        EVP_PKEY_free(pkey);
        key = UpdateKey::Load(path);
        if (!key.IsUsable())
            __builtin_trap();
    }

    void Unpack(const QByteArray& bytes)
    {
        {
            QFile file(bundle);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
                __builtin_trap();
        }
        const BundleResult result =
            UnpackUpdateBundle(bundle, installer, key, QString::fromLatin1(UpdateProtocol::kProduct), UpdateVersion{});
        if (result.verdict != BundleVerdict::BadSignature || QFile::exists(installer) ||
            QFile::exists(installer + QStringLiteral(".new")))
            __builtin_trap();
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace UpdateProtocol;
    static Harness harness;
    const QByteArray stream(reinterpret_cast<const char*>(data), qsizetype(size));

    qsizetype at = 0;
    while (at + kFrameSize <= stream.size()) {
        UpdateFrame frame;
        frame.Bytes() = stream.mid(at, kFrameSize);
        at += kFrameSize;
        for (const char* text :
             {kGreeting, kAccepted, kAskChanges, kDescription, kAskProgram, kDigest, kDigestOk, kGoodbye})
            (void)frame.StartsWith(text);
        const bool description = frame.StartsWith(kDescription);
        const bool program = frame.StartsWith(kProgram);
        if (!description && !program)
            continue;
        const qint32 length = frame.Length();
        if (length < 0 || length > (description ? kMaxDescriptionBytes : kMaxProgramBytes))
            break; // refused before anything is read for it
        const QByteArray payload = stream.mid(at, length);
        at += payload.size();
        if (program)
            harness.Unpack(payload);
    }
    // The identity record keeps its size and layout whatever the id holds.
    const QString id = QString::fromUtf8(stream.left(16));
    if (UpdateIdentityRecord(size % 100, int(size % 7), id).size() != kRecordSize)
        __builtin_trap();
    // The bytes as a bundle of their own.
    harness.Unpack(stream);
    return 0;
}
