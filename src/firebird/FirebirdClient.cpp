// The client's interface lifetimes, service manager and attachments share the helpers of one
// anonymous namespace (Status, Closing, Released). The library's loading is FirebirdLibrary.cpp,
// the errors' meanings FirebirdError.cpp.
#include "firebird/FirebirdClient.h"

#include "common/Text.h"
#include "firebird/FirebirdLibrary.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

namespace bvd {

using namespace Firebird;

// ---------------------------------------------------------------------------------------------
// Status and interface lifetimes

namespace {

// Builds the text that FirebirdError carries. The formatted status is trimmed, recoded from code
// page 1252 when it is not valid UTF-8, and replaced by a fixed Portuguese text when nothing is
// left, so what() is not blank.
std::string statusText(IUtil* util, IStatus* status) {
    char buffer[4096];
    util->formatStatus(buffer, sizeof buffer, status);
    // strnlen bounds the read to the buffer, so a text that fills all 4096 bytes without a
    // terminator is still read within its limits.
    std::string text = trim(std::string(buffer, strnlen(buffer, sizeof buffer)));
    // File names in server messages come in the system's code page on Windows.
    if (!isValidUtf8(text)) text = cp1252ToUtf8(text);
    if (text.empty()) text = "Erro desconhecido do Firebird.";
    return text;
}

// One status vector per call sequence; check() turns an error into FirebirdError.
class Status {
public:
    // Relies on the order in which the fields are declared: raw_ must exist before wrap_ is built
    // on it. The wrapper does not own the raw status, hence the dispose() in the destructor.
    explicit Status(FirebirdLibrary* lib) : lib_(lib), raw_(lib->master->getStatus()), wrap_(raw_) {}
    ~Status() { raw_->dispose(); }
    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;

    CheckStatusWrapper* get() { return &wrap_; }
    bool failed() const { return (const_cast<CheckStatusWrapper&>(wrap_).getState() & IStatus::STATE_ERRORS) != 0; }
    // Does nothing when the last call succeeded, so it can follow each call to the library. A
    // warning alone does not throw, because failed() looks at the error bit.
    void check() {
        if (failed()) {
            std::string text = statusText(lib_->util, &wrap_);
            const intptr_t* errors = wrap_.getErrors();
            // The error vector is a list of tagged values: when the first entry is isc_arg_gds,
            // the second is the Firebird error code. Any other layout gives code 0.
            const intptr_t code = errors && errors[0] == isc_arg_gds ? errors[1] : 0;
            // Clears the vector, so the text and the code have to be taken out before this point;
            // `errors` points into the status being reset.
            wrap_.init();
            throw FirebirdError(text, code);
        }
    }

private:
    FirebirdLibrary* lib_;
    IStatus* raw_;
    CheckStatusWrapper wrap_;
};

// Interfaces whose closing call (close, free, rollback, detach) releases them on success and
// must be released by hand when it fails.
template <typename T, void (*Close)(T*, CheckStatusWrapper*)>
class Closing {
public:
    // Takes over the caller's reference to `p` without adding one. With no pointer the object
    // starts empty, and closing or destroying it is then a no-op.
    Closing(FirebirdLibrary* lib, T* p = nullptr) : lib_(lib), p_(p) {}
    ~Closing() { reset(); }
    Closing(const Closing&) = delete;
    Closing& operator=(const Closing&) = delete;
    T* operator->() const { return p_; }
    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void set(T* p) {
        reset();
        p_ = p;
    }
    // Forgets the interface after a call that released it.
    T* take() {
        // Hands the pointer out without closing it. Used after dropDatabase and commit, where
        // another closing call would touch an interface that no longer exists.
        T* p = p_;
        p_ = nullptr;
        return p;
    }
    // Closes and reports a failure; the interface is gone either way.
    void close() {
        if (!p_) return;
        T* p = p_;
        // Emptied before the closing call, so that when check() throws below, the destructor finds
        // null and does not close the same interface a second time.
        p_ = nullptr;
        Status st(lib_);
        Close(p, st.get());
        if (st.failed()) {
            // The release has to come before check(), which throws and would otherwise leave the
            // reference held.
            p->release();
            st.check();
        }
    }
    // Same steps as close(), but a failed closing call is swallowed: the destructor runs this,
    // possibly while another exception is unwinding, and a throw there would end the program.
    void reset() {
        if (!p_) return;
        T* p = p_;
        p_ = nullptr;
        Status st(lib_);
        Close(p, st.get());
        if (st.failed()) p->release();
    }

private:
    FirebirdLibrary* lib_;
    T* p_;
};

// These adapters give the differently named closing calls one signature, so that each can be the
// Close argument of the Closing template.
void closeResultSet(IResultSet* p, CheckStatusWrapper* s) { p->close(s); }
void freeStatement(IStatement* p, CheckStatusWrapper* s) { p->free(s); }
void rollbackTransaction(ITransaction* p, CheckStatusWrapper* s) { p->rollback(s); }
void detachAttachment(IAttachment* p, CheckStatusWrapper* s) { p->detach(s); }
void detachService(IService* p, CheckStatusWrapper* s) { p->detach(s); }

using ResultSetRef = Closing<IResultSet, closeResultSet>;
using StatementRef = Closing<IStatement, freeStatement>;
using TransactionRef = Closing<ITransaction, rollbackTransaction>;
using AttachmentRef = Closing<IAttachment, detachAttachment>;
using ServiceRef = Closing<IService, detachService>;

// Plain reference-counted interfaces.
template <typename T>
class Released {
public:
    // Adopts the reference it is given and does not call addRef, which fits calls that return an
    // interface already counted for the caller.
    explicit Released(T* p = nullptr) : p_(p) {}
    ~Released() {
        if (p_) p_->release();
    }
    Released(const Released&) = delete;
    Released& operator=(const Released&) = delete;
    T* operator->() const { return p_; }
    T* get() const { return p_; }
    void set(T* p) {
        if (p_) p_->release();
        p_ = p;
    }

private:
    T* p_;
};

// Builds one parameter block (database, transaction or service, chosen by `kind`). Each insertion
// has its own Status and throws on failure, and the calls return the builder so that they can be
// chained.
class Builder {
public:
    Builder(FirebirdLibrary* lib, unsigned kind) : lib_(lib) {
        Status st(lib);
        // The null pointer and zero length mean that the block starts empty instead of being
        // loaded from an existing one.
        b_ = lib->util->getXpbBuilder(st.get(), kind, nullptr, 0);
        st.check();
    }
    ~Builder() {
        if (b_) b_->dispose();
    }
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;
    Builder& tag(unsigned char t) {
        Status st(lib_);
        b_->insertTag(st.get(), t);
        st.check();
        return *this;
    }
    Builder& text(unsigned char t, const std::string& value) {
        Status st(lib_);
        // Passed as a C string, so a value with a zero byte inside would end at that byte.
        b_->insertString(st.get(), t, value.c_str());
        st.check();
        return *this;
    }
    Builder& number(unsigned char t, int value) {
        Status st(lib_);
        b_->insertInt(st.get(), t, value);
        st.check();
        return *this;
    }
    // The memory belongs to the builder: the Builder must stay alive during the call that receives
    // the pointer, and the pointer should be fetched again after a further insertion.
    const unsigned char* buffer() {
        Status st(lib_);
        const unsigned char* p = b_->getBuffer(st.get());
        st.check();
        return p;
    }
    unsigned length() {
        Status st(lib_);
        unsigned n = b_->getBufferLength(st.get());
        st.check();
        return n;
    }

private:
    FirebirdLibrary* lib_;
    IXpbBuilder* b_ = nullptr;
};

// The provider comes with a reference for the caller, which is why each use wraps it in Released.
IProvider* dispatcher(FirebirdLibrary* lib) { return lib->master->getDispatcher(); }

// ---------------------------------------------------------------------------------------------
// Services

std::string serviceName(const std::string& server) { return server + ":service_mgr"; }

// Connects to the service manager of `server`; "LOCALHOST/3555" becomes
// "LOCALHOST/3555:service_mgr". `svc` is set after the check, so on failure it keeps what it held.
void attachService(FirebirdLibrary* lib, ServiceRef& svc, const std::string& server,
                   const std::string& user, const std::string& password, int connectTimeoutSeconds = 0) {
    Builder spb(lib, IXpbBuilder::SPB_ATTACH);
    spb.text(isc_spb_user_name, user).text(isc_spb_password, password);
    // Zero leaves the item out of the block, and the client library's own connection timeout
    // applies.
    if (connectTimeoutSeconds > 0) spb.number(isc_spb_connect_timeout, connectTimeoutSeconds);
    Released<IProvider> prov(dispatcher(lib));
    Status st(lib);
    IService* s = prov->attachServiceManager(st.get(), serviceName(server).c_str(), spb.length(),
                                             spb.buffer());
    st.check();
    svc.set(s);
}

// Reads a two-byte length, low byte first, whatever the byte order of the machine: bytes 5 and 1
// give 5 + 256 = 261.
uint16_t read16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// One text item the service manager reports about the server itself (its version, its root).
std::string serviceText(FirebirdLibrary* lib, const std::string& server, const std::string& user,
                        const std::string& password, unsigned char item, int connectTimeoutSeconds = 0) {
    // Each call opens a service connection of its own, asks for a single item and closes it again.
    ServiceRef svc(lib);
    attachService(lib, svc, server, user, password, connectTimeoutSeconds);
    const unsigned char receive[] = {item};
    std::vector<unsigned char> buffer(4096);
    {
        Status st(lib);
        svc->query(st.get(), 0, nullptr, sizeof receive, receive, static_cast<unsigned>(buffer.size()),
                   buffer.data());
        st.check();
    }
    const unsigned char* p = buffer.data();
    // The answer is the item's tag, a two-byte length and the text. The three header bytes count
    // towards the buffer, so with 4096 bytes the longest text accepted is 4093; anything longer
    // would be read past the end.
    if (p[0] != item || 3u + read16(p + 1) > buffer.size())
        throw FirebirdError("Resposta inválida do gerenciador de serviços do Firebird.");
    std::string text(reinterpret_cast<const char*>(p + 3), read16(p + 1));
    // An explicit close lets a failed detach reach the caller as an error; left to the destructor
    // it would be dropped.
    svc.close();
    return text;
}

// Items of a display_user answer: tag, then a 2-byte length and text, or a 4-byte number.
std::vector<std::string> parseUsers(const std::string& data) {
    std::vector<std::string> users;
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    const unsigned char* end = p + data.size();
    // Walks the items one after another and keeps the user names. The other fields are still
    // measured, because the next tag is found by stepping over them: a name of 6 characters takes
    // 1 + 2 + 6 = 9 bytes.
    while (p < end) {
        unsigned char tag = *p++;
        switch (tag) {
        case isc_spb_sec_username:
        case isc_spb_sec_password:
        case isc_spb_sec_groupname:
        case isc_spb_sec_firstname:
        case isc_spb_sec_middlename:
        case isc_spb_sec_lastname: {
            // Both length checks compare with what remains before `p` moves, so a cut answer ends
            // in an error and not in a read beyond the data.
            if (end - p < 2) throw FirebirdError("Resposta inválida do serviço de usuários do Firebird.");
            uint16_t n = read16(p);
            p += 2;
            if (end - p < n) throw FirebirdError("Resposta inválida do serviço de usuários do Firebird.");
            if (tag == isc_spb_sec_username) users.emplace_back(reinterpret_cast<const char*>(p), n);
            p += n;
            break;
        }
        case isc_spb_sec_userid:
        case isc_spb_sec_groupid:
        case isc_spb_sec_admin:
            // Numeric items have no length prefix, just four bytes, which are skipped unread.
            if (end - p < 4) throw FirebirdError("Resposta inválida do serviço de usuários do Firebird.");
            p += 4;
            break;
        default:
            // The size of an unknown item cannot be told, so skipping it would misread everything
            // after it; the whole answer is refused.
            throw FirebirdError("Resposta inválida do serviço de usuários do Firebird (item " +
                                std::to_string(tag) + ").");
        }
    }
    return users;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// FirebirdClient

FirebirdClient::FirebirdClient(const std::string& preferredFolder) : lib_(LoadFirebirdLibrary({preferredFolder})) {}

FirebirdClient::FirebirdClient(const ClientFolders& preferredFolders) : lib_(LoadFirebirdLibrary(preferredFolders)) {}

// lib_ is a plain pointer and is not deleted here, so several clients can share the loaded library
// and outlive one another.
FirebirdClient::~FirebirdClient() = default;

std::string FirebirdClient::libraryPath() const { return lib_->path; }

std::vector<std::string> FirebirdClient::listUsers(const std::string& server, const std::string& user,
                                                   const std::string& password) {
    ServiceRef svc(lib_);
    // The same service connection must serve the start of the action and the queries below, since
    // the answer is delivered to the connection that started it.
    attachService(lib_, svc, server, user, password);
    {
        Builder start(lib_, IXpbBuilder::SPB_START);
        start.tag(isc_action_svc_display_user);
        Status st(lib_);
        svc->start(st.get(), start.length(), start.buffer());
        st.check();
    }
    // The answer may come in several pieces (and a piece may split an item): collect it whole.
    std::string data;
    const unsigned char receive[] = {isc_info_svc_get_users};
    std::vector<unsigned char> buffer(32768);
    for (int round = 0;; ++round) {
        // Stops an endless exchange with an error, so that a list cut short is not returned as if
        // it were complete.
        if (round > 100000) throw FirebirdError("O serviço de usuários do Firebird não terminou a resposta.");
        Status st(lib_);
        svc->query(st.get(), 0, nullptr, sizeof receive, receive, static_cast<unsigned>(buffer.size()),
                   buffer.data());
        st.check();
        const unsigned char* p = buffer.data();
        const unsigned char* end = p + buffer.size();
        bool more = false;
        bool gotData = false;
        // One answer may hold several items and ends with isc_info_end; bytes after that marker
        // mean nothing and are not looked at.
        while (p < end && *p != isc_info_end) {
            unsigned char item = *p++;
            if (item == isc_info_svc_get_users) {
                if (end - p < 2) throw FirebirdError("Resposta inválida do serviço de usuários do Firebird.");
                uint16_t n = read16(p);
                p += 2;
                if (end - p < n) throw FirebirdError("Resposta inválida do serviço de usuários do Firebird.");
                data.append(reinterpret_cast<const char*>(p), n);
                // An item of length zero does not count as data. That is how the final, empty
                // answer is told from one that carries a piece of the list.
                gotData = gotData || n > 0;
                p += n;
            } else if (item == isc_info_truncated || item == isc_info_data_not_ready ||
                       item == isc_info_svc_timeout) {
                // Either the buffer was too small for the rest or the server has nothing ready
                // yet. In both cases the next round must ask again, even if this one brought no
                // bytes.
                more = true;
            } else {
                throw FirebirdError("Resposta inválida do serviço de usuários do Firebird (item " +
                                    std::to_string(item) + ").");
            }
        }
        // Ends on a round with neither data nor a sign of more. A 40000-byte list does not fit the
        // 32768-byte buffer, so it needs at least two rounds with data and then an empty one.
        if (!gotData && !more) break;
    }
    // Parsed after the loop because pieces are cut at arbitrary bytes: a name may begin in one
    // round and end in the next.
    std::vector<std::string> users = parseUsers(data);
    svc.close();
    return users;
}

std::string FirebirdClient::serverRoot(const std::string& server, const std::string& user,
                                       const std::string& password, int connectTimeoutSeconds) {
    return serviceText(lib_, server, user, password, isc_info_svc_get_env, connectTimeoutSeconds);
}

// Starting the action does not yet mean that the user exists. The method starts it and then reads
// its output until the service is done, and an error met in either phase is thrown as
// FirebirdError.
void FirebirdClient::addUser(const std::string& server, const std::string& user, const std::string& password,
                             const std::string& newUser, const std::string& newPassword) {
    ServiceRef svc(lib_);
    attachService(lib_, svc, server, user, password);
    Builder start(lib_, IXpbBuilder::SPB_START);
    start.tag(isc_action_svc_add_user)
        .text(isc_spb_sec_username, newUser)
        .text(isc_spb_sec_password, newPassword)
        .text(isc_spb_sec_firstname, "")
        .text(isc_spb_sec_middlename, "")
        .text(isc_spb_sec_lastname, "");
    {
        Status st(lib_);
        svc->start(st.get(), start.length(), start.buffer());
        st.check();
    }
    // The action's outcome (an error such as a name already in use) arrives with the queries
    // that follow: read until the service has finished.
    const unsigned char receive[] = {isc_info_svc_line};
    std::vector<unsigned char> buffer(4096);
    for (int round = 0; round < 100000; ++round) {
        Status st(lib_);
        svc->query(st.get(), 0, nullptr, sizeof receive, receive, static_cast<unsigned>(buffer.size()),
                   buffer.data());
        st.check();
        const unsigned char* p = buffer.data();
        // An answer that does not begin with a line item has no more output to give, so the
        // reading ends.
        if (p[0] != isc_info_svc_line) break;
        uint16_t n = read16(p + 1);
        // Also keeps p[3] below inside the buffer; the byte after the text exists as long as 3 + n
        // is less than 4096.
        if (3u + n >= buffer.size()) continue;  // a long line: keep reading
        // An empty line can mean two things, told apart by the byte that follows the length:
        // isc_info_data_not_ready says that the action is still running, anything else that it has
        // finished.
        if (n == 0 && p[3] != isc_info_data_not_ready) break;
    }
    svc.close();
}

std::string FirebirdClient::serverVersion(const std::string& server, const std::string& user,
                                          const std::string& password) {
    return serviceText(lib_, server, user, password, isc_info_svc_server_version);
}

// ---------------------------------------------------------------------------------------------
// Attachments

struct FirebirdAttachment::Impl {
    // `att` starts empty and is filled by attach or createDatabase once the server has accepted
    // the connection.
    Impl(FirebirdLibrary* l, int d) : lib(l), att(l), dialect(static_cast<unsigned>(d)) {}
    FirebirdLibrary* lib;
    // Destroying Impl destroys this reference, which detaches if the attachment is still open.
    AttachmentRef att;
    unsigned dialect;
};

FirebirdAttachment::FirebirdAttachment(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FirebirdAttachment::~FirebirdAttachment() = default;

// False after detach() or a successful dropDatabase(), since both empty `att`. The query methods
// and execute() test it before they use the attachment.
bool FirebirdAttachment::connected() const { return impl_ && static_cast<bool>(impl_->att); }

void FirebirdAttachment::detach() {
    // Calling it again is harmless, as close() returns at once on an empty reference. If the
    // server reports an error, the attachment counts as closed all the same.
    if (impl_) impl_->att.close();
}

void FirebirdAttachment::dropDatabase() {
    // Without an open attachment there is nothing to drop, and the call returns without an error.
    if (!impl_ || !impl_->att) return;
    Status st(impl_->lib);
    impl_->att->dropDatabase(st.get());
    // When the drop fails this throws before take(), so the attachment stays open and connected()
    // remains true.
    if (st.failed()) st.check();
    impl_->att.take();  // released by the drop
}

namespace {

// Shared by attach and createDatabase. An empty user, password or character set is left out of the
// block altogether, not sent as an empty value.
void buildDpb(Builder& dpb, const std::string& user, const std::string& password, const std::string& charset,
              int dialect, int pageSize) {
    // Our texts are UTF-8; without this the client reads them in the system's code page.
    dpb.tag(isc_dpb_utf8_filename);
    if (!user.empty()) dpb.text(isc_dpb_user_name, user);
    if (!password.empty()) dpb.text(isc_dpb_password, password);
    if (!charset.empty()) dpb.text(isc_dpb_lc_ctype, charset);
    dpb.number(isc_dpb_sql_dialect, dialect);
    // Reached when a database is created with a chosen page size; attach passes 0. The database's
    // default character set belongs to creation as well, while isc_dpb_lc_ctype above concerns the
    // connection.
    if (pageSize > 0) {
        dpb.number(isc_dpb_page_size, pageSize);
        if (!charset.empty()) dpb.text(isc_dpb_set_db_charset, charset);
    }
}

// Read committed with record versions lets a reader take the last committed version of a row that
// another transaction is changing, and nowait turns a lock conflict into an immediate error
// instead of a wait.
void startTransaction(FirebirdLibrary* lib, IAttachment* att, TransactionRef& tra, bool readOnly) {
    Builder tpb(lib, IXpbBuilder::TPB);
    tpb.tag(readOnly ? isc_tpb_read : isc_tpb_write)
        .tag(isc_tpb_read_committed)
        .tag(isc_tpb_rec_version)
        .tag(isc_tpb_nowait);
    Status st(lib);
    ITransaction* t = att->startTransaction(st.get(), tpb.length(), tpb.buffer());
    st.check();
    tra.set(t);
}

}  // namespace

std::unique_ptr<FirebirdAttachment> FirebirdClient::attach(const std::string& database, const std::string& user,
                                                           const std::string& password,
                                                           const std::string& charset, int dialect) {
    Builder dpb(lib_, IXpbBuilder::DPB);
    buildDpb(dpb, user, password, charset, dialect, 0);
    // Allocated before the server is contacted, so the new attachment has an owner as soon as it
    // is known to be good. If building the FirebirdAttachment then throws, Impl detaches it.
    auto impl = std::make_unique<FirebirdAttachment::Impl>(lib_, dialect);
    Released<IProvider> prov(dispatcher(lib_));
    Status st(lib_);
    IAttachment* a = prov->attachDatabase(st.get(), database.c_str(), dpb.length(), dpb.buffer());
    st.check();
    impl->att.set(a);
    return std::make_unique<FirebirdAttachment>(std::move(impl));
}

std::unique_ptr<FirebirdAttachment> FirebirdClient::createDatabase(const std::string& database,
                                                                   const std::string& user,
                                                                   const std::string& password, int pageSize,
                                                                   const std::string& charset) {
    Builder dpb(lib_, IXpbBuilder::DPB);
    // New databases use SQL dialect 3, here and in Impl below. A negative page size is treated
    // like 0.
    buildDpb(dpb, user, password, charset, 3, pageSize > 0 ? pageSize : 0);
    // buildDpb adds this item when a page size is given; this covers the remaining case, so the
    // item goes in once either way.
    if (pageSize <= 0 && !charset.empty()) dpb.text(isc_dpb_set_db_charset, charset);
    auto impl = std::make_unique<FirebirdAttachment::Impl>(lib_, 3);
    Released<IProvider> prov(dispatcher(lib_));
    Status st(lib_);
    IAttachment* a = prov->createDatabase(st.get(), database.c_str(), dpb.length(), dpb.buffer());
    st.check();
    impl->att.set(a);
    return std::make_unique<FirebirdAttachment>(std::move(impl));
}

namespace {

// Runs `sql` in a read-only transaction with an output message whose columns `shape` retypes (the
// server converts), and hands each fetched row to `onRow` until it returns false.
void readRows(FirebirdAttachment::Impl& impl, const std::string& sql, unsigned minColumns,
              const std::function<void(IMetadataBuilder*, CheckStatusWrapper*)>& shape,
              const std::function<bool(const unsigned char*, IMessageMetadata*)>& onRow) {
    FirebirdLibrary* lib = impl.lib;
    IAttachment* att = impl.att.get();

    // Transaction, statement and cursor are declared in this order so that an exception destroys
    // them in reverse: cursor first, then statement, then transaction.
    TransactionRef tra(lib);
    startTransaction(lib, att, tra, true);

    StatementRef stmt(lib);
    {
        Status st(lib);
        IStatement* s = att->prepare(st.get(), tra.get(), 0, sql.c_str(), impl.dialect,
                                     IStatement::PREPARE_PREFETCH_METADATA);
        st.check();
        stmt.set(s);
    }
    Released<IMessageMetadata> described;
    {
        Status st(lib);
        described.set(stmt->getOutputMetadata(st.get()));
        st.check();
        unsigned count = described->getCount(st.get());
        st.check();
        // `shape` addresses columns by index, so the columns it needs must exist. A statement that
        // returns no rows at all has 0 columns and is refused here as well.
        if (count < minColumns) throw FirebirdError("A consulta não retorna as colunas esperadas.");
    }
    Released<IMessageMetadata> wanted;
    {
        Released<IMetadataBuilder> builder;
        Status st(lib);
        builder.set(described->getBuilder(st.get()));
        st.check();
        // The builder starts from the described columns, so those that `shape` does not touch keep
        // their own types.
        shape(builder.get(), st.get());
        st.check();
        // Changed types move the columns within the message. From here on offsets must come from
        // `wanted`, which is why onRow receives it and not the description of the statement.
        wanted.set(builder->getMetadata(st.get()));
        st.check();
    }
    unsigned length;
    {
        Status st(lib);
        length = wanted->getMessageLength(st.get());
        st.check();
    }
    // One buffer serves all the rows and is overwritten by the next fetch, so onRow has to copy
    // what it wants to keep.
    std::vector<unsigned char> row(length);
    ResultSetRef cursor(lib);
    {
        Status st(lib);
        // The two null arguments are the input metadata and message: queries run through here take
        // no parameters.
        IResultSet* rs = stmt->openCursor(st.get(), tra.get(), nullptr, nullptr, wanted.get(), 0);
        st.check();
        cursor.set(rs);
    }
    for (;;) {
        Status st(lib);
        int fetched = cursor->fetchNext(st.get(), row.data());
        st.check();
        // Errors have been thrown by now, so a result other than RESULT_OK means the end of the
        // rows.
        if (fetched != IStatus::RESULT_OK || !onRow(row.data(), wanted.get())) break;
    }
    cursor.close();
    stmt.close();
    tra.reset();  // read-only: nothing to keep
}

void setInt64(IMetadataBuilder* b, CheckStatusWrapper* st, unsigned column) {
    // Adding 1 to an SQL type code marks the column as nullable, so the message carries a null
    // indicator for it.
    b->setType(st, column, SQL_INT64 + 1);
    b->setLength(st, column, sizeof(int64_t));
    // Scale 0 asks for whole numbers: a NUMERIC(9,2) holding 12.34 arrives as 12, not as 1234 with
    // scale -2.
    b->setScale(st, column, 0);
    b->setSubType(st, column, 0);
}

}  // namespace

std::optional<std::optional<int64_t>> FirebirdAttachment::queryFirstRowInt(const std::string& sql) {
    if (!connected()) throw FirebirdError("A conexão com o banco de dados não está aberta.");
    FirebirdLibrary* lib = impl_->lib;
    // Stays without a value unless the callback runs, which is how a query with no rows is
    // reported.
    std::optional<std::optional<int64_t>> result;
    readRows(
        *impl_, sql, 1, [](IMetadataBuilder* b, CheckStatusWrapper* st) { setInt64(b, st, 0); },
        [&](const unsigned char* row, IMessageMetadata* m) {
            Status st(lib);
            const unsigned valueOffset = m->getOffset(st.get(), 0);
            const unsigned nullOffset = m->getNullOffset(st.get(), 0);
            st.check();
            int16_t isNull;
            // Copied with memcpy because `row` is a plain byte buffer; reading through a cast
            // pointer would break the aliasing rules.
            std::memcpy(&isNull, row + nullOffset, sizeof isNull);
            if (isNull) {
                // emplace fills the outer optional with an empty inner one. Assigning std::nullopt
                // would empty the outer one, and a NULL would look like no row.
                result.emplace(std::nullopt);
            } else {
                int64_t value;
                std::memcpy(&value, row + valueOffset, sizeof value);
                result.emplace(value);
            }
            return false;  // the first row only
        });
    return result;
}

std::vector<FirebirdAttachment::TextAndInt> FirebirdAttachment::queryTextAndInt(const std::string& sql) {
    if (!connected()) throw FirebirdError("A conexão com o banco de dados não está aberta.");
    FirebirdLibrary* lib = impl_->lib;
    const unsigned textLength = 1024;
    std::vector<TextAndInt> rows;
    readRows(
        *impl_, sql, 2,
        [](IMetadataBuilder* b, CheckStatusWrapper* st) {
            // A varying text lies in the message as a two-byte length followed by the characters;
            // textLength limits the characters and does not include that prefix.
            b->setType(st, 0, SQL_VARYING + 1);
            b->setLength(st, 0, textLength);
            setInt64(b, st, 1);
        },
        [&](const unsigned char* row, IMessageMetadata* m) {
            Status st(lib);
            const unsigned textOffset = m->getOffset(st.get(), 0), textNull = m->getNullOffset(st.get(), 0);
            const unsigned valueOffset = m->getOffset(st.get(), 1), valueNull = m->getNullOffset(st.get(), 1);
            st.check();
            int16_t nullText, nullValue;
            std::memcpy(&nullText, row + textNull, sizeof nullText);
            std::memcpy(&nullValue, row + valueNull, sizeof nullValue);
            TextAndInt r;
            // For a NULL the fields keep their defaults, an empty text and 0, so the caller cannot
            // tell a NULL from those values.
            if (!nullText) {
                uint16_t n;
                // The length is in the machine's own byte order, hence memcpy and not read16,
                // which is for service answers. For "CLIENTES" it is 8, and the characters start
                // two bytes after textOffset.
                std::memcpy(&n, row + textOffset, sizeof n);
                r.text.assign(reinterpret_cast<const char*>(row + textOffset + sizeof n),
                              std::min<unsigned>(n, textLength));
            }
            if (!nullValue) std::memcpy(&r.value, row + valueOffset, sizeof r.value);
            rows.push_back(std::move(r));
            // Asks for the next row, so the complete result is held in memory before it is
            // returned.
            return true;
        });
    return rows;
}

void FirebirdAttachment::execute(const std::string& sql) {
    if (!connected()) throw FirebirdError("A conexão com o banco de dados não está aberta.");
    FirebirdLibrary* lib = impl_->lib;
    IAttachment* att = impl_->att.get();
    TransactionRef tra(lib);
    // Starts a writing transaction for this statement alone. If the statement fails, the check
    // below throws and `tra` rolls back on the way out.
    startTransaction(lib, att, tra, false);
    {
        Status st(lib);
        // The four null arguments say that there are neither input parameters nor output columns.
        att->execute(st.get(), tra.get(), 0, sql.c_str(), impl_->dialect, nullptr, nullptr, nullptr, nullptr);
        st.check();
    }
    Status st(lib);
    tra->commit(st.get());
    st.check();  // on failure `tra` still holds the transaction and rolls it back
    tra.take();  // a successful commit released the interface
}

}  // namespace bvd
