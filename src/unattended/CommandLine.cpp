/*
 * Reads the arguments in one pass into a CommandLine and builds the help text for the same
 * switches. ParseCommandLine splits an argument into a name and an optional value, and two small
 * lambdas store it: one for on/off switches, one for switches that take a file. Rules that join
 * several switches are checked after the loop, so the order on the command line does not matter. A
 * problem does not stop the pass; the first message found is the one returned.
 */
#include "unattended/CommandLine.h"

#include "common/Text.h"

namespace bvd {

namespace {

// Trims, takes off one pair of surrounding quotes and trims again: " \"a b \" " gives "a b". A
// lone quote has size 1 and stays, because the same character would otherwise count as both the
// opening and the closing one.
std::string unquoted(std::string v) {
    v = trim(v);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = trim(v.substr(1, v.size() - 2));
    return v;
}

}  // namespace

std::string ParseCommandLine(const std::vector<std::string>& args, CommandLine& out) {
    out = CommandLine{};
    std::string error;
    // Keeps the first message and drops later ones. Parsing goes on after a failure so that a
    // /VERYSILENT standing after a bad argument still reaches out.
    auto fail = [&error](const std::string& message) {
        if (error.empty()) error = message;
    };
    bool seenSilent = false, seenVerySilent = false;
    for (const std::string& raw : args) {
        const std::string arg = trim(raw);
        if (arg.empty()) continue;
        if (arg[0] != '/' && arg[0] != '-') {
            fail("Parâmetro não reconhecido: \"" + arg + "\". Use /? para ver os parâmetros aceitos.");
            continue;
        }
        const size_t eq = arg.find('=');
        // The length is eq - 1 because eq also counts the leading / or -. For "/log=a.txt" eq is
        // 4, so three characters are taken and the name is "LOG". A bare "/" or "/=x" gives an
        // empty name, which ends in the unrecognized branch below.
        const std::string name = upperAZ(arg.substr(1, eq == std::string::npos ? std::string::npos : eq - 1));
        const bool hasValue = eq != std::string::npos;
        // Only the first "=" separates, so "/LOG=a=b.log" names the file "a=b.log".
        const std::string value = hasValue ? unquoted(arg.substr(eq + 1)) : std::string();
        // The switch is turned on even when it is reported as wrong: "/SILENT=1" returns an error,
        // yet silent is true and unattended() holds for the caller.
        auto flag = [&](bool& seen, bool& target) {
            if (hasValue) fail("O parâmetro /" + name + " não leva valor.");
            if (seen) fail("O parâmetro /" + name + " foi informado mais de uma vez.");
            seen = target = true;
        };
        // A target that is already filled marks a repetition, so no separate seen flag is needed.
        // An empty value such as "/LOG=" is refused and leaves the target as it was.
        auto file = [&](std::string& target) {
            if (!target.empty()) fail("O parâmetro /" + name + " foi informado mais de uma vez.");
            if (value.empty()) fail("O parâmetro /" + name + " precisa de um arquivo: /" + name + "=\"arquivo\".");
            else target = value;
        };
        if (name == "SILENT") flag(seenSilent, out.silent);
        else if (name == "VERYSILENT") flag(seenVerySilent, out.verySilent);
        else if (name == "?" || name == "H" || name == "HELP") out.help = true;
        else if (name == "LOADINF") file(out.loadInf);
        else if (name == "LOG") file(out.log);
        else if (name == "SAVEINF") file(out.saveInf);
        else if (name == "RESULT") file(out.result);
        else fail("Parâmetro não reconhecido: \"" + arg + "\". Use /? para ver os parâmetros aceitos.");
    }
    // These checks need the whole command line: /RESULT may stand before the /SILENT that permits
    // it. Their messages appear only when no single argument has failed already, and asking for
    // help does not skip them.
    if (out.silent && out.verySilent) fail("Use /SILENT ou /VERYSILENT, não os dois.");
    if (!out.result.empty() && !out.unattended())
        fail("/RESULT vale para execuções sem perguntas: use /SILENT ou /VERYSILENT com /LOADINF=\"tarefa.ini\".");
    if (out.unattended() && out.loadInf.empty())
        fail("/SILENT e /VERYSILENT precisam do arquivo da tarefa: /LOADINF=\"tarefa.ini\".");
    return error;
}

// The text repeats rules that live in code: the switches above, and the keys each task takes,
// which keyApplies in JobFile.cpp decides. A change there has to be made here by hand. /H and
// /HELP are accepted as well but not listed.
std::string UsageText() {
    return "BvdInstFB_50 - instalação do Firebird 5.0 e conversão de banco de dados\n"
           "\n"
           "Uso: BvdInstFB_50 [/SILENT | /VERYSILENT] [/LOADINF=\"tarefa.ini\"] [/LOG=\"arquivo.log\"]\n"
           "                  [/SAVEINF=\"tarefa.ini\"] [/RESULT=\"resultado.json\"] [/?]\n"
           "\n"
           "  /LOADINF=\"arquivo\"  tarefa a executar (seção [Tarefa]); sem /SILENT ou /VERYSILENT\n"
           "                      só preenche os campos da janela, nada é executado até \"Avançar\"\n"
           "  /SILENT             mostra apenas a página de execução, sem perguntas; fecha ao terminar\n"
           "  /VERYSILENT         nenhuma janela\n"
           "  /LOG=\"arquivo\"      grava o cabeçalho, cada linha do log de execução e o resultado\n"
           "  /SAVEINF=\"arquivo\"  após uma tarefa concluída com sucesso, grava o arquivo que a repete\n"
           "  /RESULT=\"arquivo\"   grava um resumo em JSON (código de saída, tarefa, valores, servidor,\n"
           "                      banco convertido, duração das fases, log) para ferramentas de implantação\n"
           "  /?                  esta ajuda\n"
           "\n"
           "Arquivo de tarefa (seção [Tarefa]; chaves omitidas tomam o padrão da janela):\n"
           "  Tarefa=Instalar Win32 | Instalar Win64   CamFB50, PortaFB50, InstanciaFB50, ArqFB50,\n"
           "                                           CopiarFBClient (0 ou 1)\n"
           "  Tarefa=Reconfigurar                      CamFB50, PortaFB50, InstanciaFB50, ArqFB50,\n"
           "                                           CopiarFBClient\n"
           "  Tarefa=Desinstalar                       CamFB50, InstanciaFB50\n"
           "  Tarefa=Conversão                         CamFB25, PortaFB25, CamFB50, PortaFB50, CamBD,\n"
           "                                           ProprietarioBD, ConversionParallelWorkers\n"
           "  Sem InstanciaFB50, Reconfigurar e Desinstalar usam o nome do serviço da instalação.\n"
           "  Seções opcionais das tarefas de instalação: [firebird.conf] e [databases.conf] (proposta\n"
           "  da calculadora, linhas como no arquivo) e [Arquivos] (<arquivo>=<SHA-256> dos pacotes).\n"
           "  Senhas nunca vão no arquivo: as contas vêm do arquivo de credenciais.\n"
           "\n"
           "Exemplo (instalar.ini):\n"
           "  [Tarefa]\n"
           "  Tarefa=Instalar Win64\n"
           "  CamFB50=C:\\Program Files\\Firebird\\Firebird_5_0\n"
           "  PortaFB50=3050\n"
           "  ArqFB50=SuperClassic\n"
           "\n"
           "  BvdInstFB_50 /VERYSILENT /LOADINF=\"instalar.ini\" /LOG=\"instalar.log\"\n"
           "\n"
           "Códigos de saída: 0 sucesso; 1 linha de comando ou arquivo de tarefa inválido;\n"
           "2 recusado na validação (nada foi alterado); 3 a tarefa falhou (o log diz a etapa);\n"
           "4 outra execução do programa já está em andamento nesta máquina; 5 execução\n"
           "interrompida (o que havia sido alterado foi desfeito).\n"
           "O programa é de janela: para obter o código de saída, use \"start /wait BvdInstFB_50 ...\"\n"
           "no cmd ou \"Start-Process -Wait -PassThru\" no PowerShell.\n"
           "Os parâmetros aceitam / ou - e letras maiúsculas ou minúsculas.\n";
}

}  // namespace bvd
