@echo off 
echo. 
echo Firebird 2.5 / 3.0 para Firebird 5.0 
echo Versao 1.0 - 2024 - Brenvold - Todos os direitos reservados 
echo. 
 
rem ** Define diretorios de trabalho e vari·veis de ambiente ** 
 
set nome_arq=KOLT2023
set ext_arq=FDB
set d_banco=C:\BRENVOLD\KOLT_8\ARQ2023\
set d_firebird_25=C:\PROGRAM FILES\FIREBIRD\FIREBIRD_2_5\bin\
set p_fb_25=3050
set d_firebird_50=C:\PROGRAM FILES\FIREBIRD\FIREBIRD_BRENVOLD_5_0\
set p_fb_50=3555
 
C: 
 
if exist %d_firebird_25%%nome_arq%NOVO.FDB del %d_firebird_25%%nome_arq%NOVO.FDB 
if exist %d_firebird_25%%nome_arq%.%ext_arq% del %d_firebird_25%%nome_arq%.%ext_arq% 
if exist %d_firebird_25%%nome_arq%.FBK del %d_firebird_25%%nome_arq%.FBK 
 
if exist %d_firebird_50%%nome_arq%NOVO.FDB del %d_firebird_50%%nome_arq%NOVO.FDB 
if exist %d_firebird_50%%nome_arq%.%ext_arq% del %d_firebird_50%%nome_arq%.%ext_arq% 
if exist %d_firebird_50%%nome_arq%.FBK del %d_firebird_50%%nome_arq%.FBK 
 
echo Aguarde... Copiando Banco de Dados para Firebird 2.5 / 3.0 ! 
echo. 
copy "%d_banco%%nome_arq%.%ext_arq%" "%d_firebird_25%%nome_arq%.%ext_arq%" 
if errorlevel 1 echo Erro ao copiar: %d_banco%%nome_arq%.%ext_arq% 
if errorlevel 1 goto :ERRO 
 
echo Verificando integridade do banco de dados... 
echo. 
C: 
cd "%d_firebird_25%" 
gfix -v -full "LOCALHOST/%p_fb_25%:%d_firebird_25%%nome_arq%.%ext_arq%" 
gfix -mend -full -ignore "LOCALHOST/%p_fb_25%:%d_firebird_25%%nome_arq%.%ext_arq%" 
gfix -v -full "LOCALHOST/%p_fb_25%:%d_firebird_25%%nome_arq%.%ext_arq%" 
gfix -mend -full -ignore "LOCALHOST/%p_fb_25%:%d_firebird_25%%nome_arq%.%ext_arq%" 
gfix -v -full "LOCALHOST/%p_fb_25%:%d_firebird_25%%nome_arq%.%ext_arq%" 
 
echo Aguarde... Realizando uma copia de seguranÁa ... 
echo. 
gbak -backup -v -ignore -garbage -limbo -se LOCALHOST/%p_fb_25%:service_mgr "%d_firebird_25%%nome_arq%.%ext_arq%" "%d_firebird_50%%nome_arq%.FBK" 
if errorlevel 1 goto :ERRO 
 
echo Aguarde... Recuperando o Banco de Dados! 
echo. 
C: 
cd "%d_firebird_50%" 
gbak -create -v -REP -se LOCALHOST/%p_fb_50%:service_mgr "%d_firebird_50%%nome_arq%.FBK" "%d_firebird_50%%nome_arq%NOVO.FDB" -PAGE 16384 
if errorlevel 1 goto :ERRO 
 
 
echo Renomeando %nome_arq%.%ext_arq% para %nome_arq%ANTERIOR.%ext_arq% da pasta do Banco de Dados! 
echo. 
if exist "%d_banco%%nome_arq%ANTERIOR.%ext_arq%" del "%d_banco%%nome_arq%ANTERIOR.%ext_arq%" 
if exist "%d_firebird_50%%nome_arq%NOVO.FDB" ren "%d_banco%%nome_arq%.%ext_arq%" "%nome_arq%ANTERIOR.%ext_arq%" 
if errorlevel 1 goto :ERRO 
 
 
echo Copiando arquivo %nome_arq%.%ext_arq% da pasta do FIREBIRD 5.0 para pasta do Banco de Dados ! 
echo. 
copy "%d_firebird_50%%nome_arq%NOVO.FDB" "%d_banco%%nome_arq%NOVO.tmp" & if errorlevel 1 (del "%d_banco%%nome_arq%NOVO.tmp" & cmd /c exit 1) else ren "%d_banco%%nome_arq%NOVO.tmp" "%nome_arq%.%ext_arq%" 
if exist "%d_firebird_50%%nome_arq%.%ext_arq%" del "%d_firebird_50%%nome_arq%.%ext_arq%" 
if errorlevel 1 goto :ERRO 
 
dir > C:\Users\usuario\AppData\Local\Temp\FB25FB50_0\ok.txt
echo. 
echo ‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹ 
echo          !!!  Arquivo recuperado com sucesso  !!! 
echo     Uma Copia do arquivo anterior foi salva na pasta do Banco de Dados 
echo        do seu servidor com o nome %nome_arq%ANTERIOR.%ext_arq% 
echo              Processo finalizado com sucesso!!! 
echo                        Brenvold 
echo ﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂ 
timeout 60 
goto :FIM 
 
:ERRO 
dir > C:\Users\usuario\AppData\Local\Temp\FB25FB50_0\erro.txt
echo ‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹‹ 
echo                   !!!  A T E N C A O  !!! 
echo         Houve erro na recuperacao do banco de dados. 
echo        Entre em contato com o suporte tecnico da Brenvold. 
echo        O Aplicativo pode nao funcionar corretamente. 
echo ﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂﬂ 
@pause 
goto :FIM 
 
:FIM 
exit 
 
