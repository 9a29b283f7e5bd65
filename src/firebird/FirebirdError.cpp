/*
 * Maps the first status code of a Firebird client error to a Portuguese sentence for the user,
 * with the caller's wording for the server built into it; an empty result tells the caller to show
 * the server's own text alone.
 */
#include "firebird/FirebirdError.h"

namespace bvd {

std::string FirebirdErrorMeaning(intptr_t code, const std::string& server) {
    switch (code) {
    case 335544721:  // isc_network_error
        return "Nenhum servidor Firebird atende " + server +
               ": confira a porta e se o servidor está em execução (ou se um firewall bloqueia a conexão).";
    case 335544472:  // isc_login
        return "O servidor " + server + " recusou o usuário ou a senha.";
    case 335544344:  // isc_io_error
        return "O servidor " + server +
               " não encontrou o arquivo ou não tem permissão para abri-lo: confira o caminho e as permissões da "
               "pasta.";
    case 335544323:  // isc_bad_db_format
    case 335544379:  // isc_wrong_ods
        return "O arquivo não é um banco de dados que o servidor " + server + " consiga abrir (outra versão do "
               "Firebird, ou não é um banco de dados).";
    case 335544375:  // isc_unavailable
        return "O servidor " + server + " não está disponível.";
    case 335544352:  // isc_no_priv
    case 335545070:  // isc_adm_task_denied
        return "O usuário não tem permissão para esta operação no servidor " + server + ".";
    // Code 0, which FirebirdError carries when none is given, also ends here, so such errors get
    // no added sentence.
    default:
        return {};
    }
}

}  // namespace bvd
