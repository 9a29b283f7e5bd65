/*
 * Derives the owner account, script number check and restore page size of a database from its file
 * name, without opening it. MatchKnownDatabase reduces the name to a pattern of the fixed list,
 * and the other lookups compare that pattern, never the raw name. A name that matches nothing
 * yields "", which equals no entry, so each lookup falls to its default.
 */
#include "conversion/Catalogue.h"

#include "common/Text.h"
#include "firebird/ServerCredentials.h"

namespace bvd {

namespace {
// Must stay spelled as in KnownDatabaseNames, or the rules that test it stop matching.
const char* const kKolt = "KOLTXXXX.FDB";

bool matchedIs(const std::string& matched, std::initializer_list<const char*> entries) {
    for (const char* e : entries)
        if (sameChoice(matched, e)) return true;
    return false;
}
}  // namespace

const std::vector<std::string>& KnownDatabaseNames() {
    static const std::vector<std::string> names{
        "KOLTXXXX.FDB",     "KOLTFOTOS.FDB",   "CORPUS.DAT",      "ZUD.FDB",
        "MEKDADOS.FDB",     "MEKARQUIVOS.FDB", "ROQ.FDB",         "ROQ_FOTOS.FDB",
        "JYD.FDB",          "JYD_FOTOS.FDB",   "YIP.FDB",         "YIP_FOTOS.FDB",
        "PQV.FDB",          "PQV_FOTOS.FDB",   "GALVERINTO.FDB",  "WUFBRENVOLD.FDB",
        "TAVORXXXX.FDB",    "BELK.FDB",        "WIDAM.FDB",       "BRENVOLD_ZK.FDB",
        "DOCKVAULTS.FDB",   "UGT.FDB",         "HWZ.FDB",         "QIR.FDB",
        "BRENVOLDDOC.FDB",  "BRENVOLD_AGENDAMENTO.FDB", "BRENVOLD_EMAIL.FDB"};
    return names;
}

std::string MatchKnownDatabase(const std::string& fileName) {
    std::string name = trim(upperAZ(fileName));
    // "Kolt 2024.fdb" ends up as "KOLTXXXX.FDB" and matches; with three digits it would be one X
    // short and match nothing. A pattern added with a real digit could never match.
    for (char& c : name)
        if (c >= '0' && c <= '9') c = 'X';
    name = removeChar(name, ' ');
    for (const std::string& entry : KnownDatabaseNames())
        if (lowerAZ(name) == lowerAZ(entry)) return entry;
    return {};
}

std::string OwnerCredentials(const std::string& fileName) {
    std::string matched = MatchKnownDatabase(fileName);
    // Stays for known names that no list below holds, such as "ROQ_FOTOS.FDB". The lists do not
    // overlap; if they did, the last match would win.
    std::string owner = "SYSDBA";
    if (matchedIs(matched, {kKolt, "KOLTFOTOS.FDB", "ROQ.FDB", "JYD.FDB", "YIP.FDB"})) owner = "BVQKOLT8";
    if (matchedIs(matched, {"ZUD.FDB"})) owner = "BVQZUD";
    if (matchedIs(matched, {"MEKDADOS.FDB", "MEKARQUIVOS.FDB"})) owner = "BVQMEK";
    if (matchedIs(matched, {"DOCKVAULTS.FDB"})) owner = "BVQANEXOS";
    return owner;
}

bool OwnerCredentials(const std::string& fileName, const ServerCredentials& credentials, std::string& ownerUser,
                      std::string& ownerPassword) {
    std::string owner = OwnerCredentials(fileName);
    // Looked up before either output is assigned, so a throw leaves both as the caller had them.
    ownerPassword = credentials.password(owner);
    ownerUser = owner;
    return true;
}

int RecommendedScriptNumber(const std::string& fileName) {
    return sameChoice(MatchKnownDatabase(fileName), kKolt) ? 20511 : -1;
}

std::string ScriptNumberQuery(const std::string& fileName) {
    return sameChoice(MatchKnownDatabase(fileName), kKolt) ? "SELECT NROSCRIPT AS SCRIPTDB FROM VERSAO" : "";
}

bool UsesFixedPageSize(const std::string& fileName) { return sameChoice(MatchKnownDatabase(fileName), kKolt); }

std::string RestorePageSizeOption(const std::string& fileName) {
    return UsesFixedPageSize(fileName) ? "-PAGE 16384" : "";
}

}  // namespace bvd
