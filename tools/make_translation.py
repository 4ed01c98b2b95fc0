#!/usr/bin/env python3
"""Writes resources/translation.csv, the installer's text table.

The file is UTF-16 little-endian with a byte-order mark, CR LF after every line, 763 lines of
exactly 15 fields separated by "~" (one column per language). Row 0 names the languages; row N
holds the text with id N. Rows the installer does not look up belong to the suite's other
programs and are kept as empty fields so that every id keeps its row number.

Usage: make_translation.py [output path]
"""
import os
import sys

ROWS = 763
LANGUAGES = 15

TEXTS = {
    0: ["English", "Français", "Deutsch", "Nederlands", "Español", "Italian", "Português (Brasil)",
        "Čeština", "Polski", "Русский", "Ελληνικά ", "简体中文", "繁体中文", "한국 언어", "日本語"],
    3: ["Next", "Suivant", "Nächste", "Volgende", "Siguiente", "Prossimo", "Próximo", "Další",
        "Nastepny", "Следующий", "Επόμενο", "下一个", "下一個", "다음", "次"],
    10: ["Close", "Fermer", "Schließen", "Sluiten", "Cerrar", "Chiudi", "Fechar", "Zavřít",
         "Zamnknij", "Закрыть", "Κλείσιμο", "关闭", "關閉", "닫기", "終了"],
    259: ["Ok", "Ok", "Ok", "Ok", "OK", "OK", "OK", "OK", "OK", "Ок", "Ok", "确认", "確認", "완료", "OK"],
    404: ["Previous", "Précédent", "Vorheriges", "Vorige", "Previo", "Precedente", "", "",
          "Poprzednie", "Предыдущий", "Προηγούμενο", "前一个", "", "", "前"],
    728: ["Profiles", "Profils"],
    730: ["Uninstall", "Désinstaller", "deinstallieren ", "Verwijderen ", "Desinstalar ",
          "Disinstalla ", "Desinstalar", "Odinstalovat", "Odinstaluj"],
    731: ["Finalize installation", "Finalise l'installation", "Schließen Sie die Installation ab ",
          "Installatie voltooien ", "Finalizar instalación ", "Finalizzare l'installazione ",
          "Finalizar a instalação", "Dokončete instalaci", "Zakończ instalację"],
    732: ["Select installation directory", "Sélectionnez le dossier d'installation",
          "Installationsverzeichnis auswählen ", "Selecteer installatiemap",
          "Seleccione el directorio de instalación", "Seleziona la directory di installazione",
          "Selecione o diretório de instalação", "Vyberte instalační adresář",
          "Wybierz katalog instalacyjny"],
    733: ["USB Drivers", "Drivers USB", "USB-Treiber ", "USB-stuurprogramma's ", "Controladores USB ",
          "Driver USB ", "Drivers USB", "USB ovladače", "Sterowniki USB"],
    734: ["Manuals", "Manuels", "Anleitungen ", "Handleidingen ", "Manuales ", "Manuali ", "Manuais",
          "Příručky", "Instrukcje"],
    735: ["Please enter your admin password to continue",
          "Veuillez entrer votre mot de passe administrateur pour continuer",
          "Bitte geben Sie Ihr Passwort um fortzufahren ", "Voer uw wachtwoord in om door te gaan ",
          "Por favor ingrese su contraseña para continuar", "Si prega di inserire la password per continuare",
          "Por favor, digite sua senha para continuar", "Chcete-li pokračovat, zadejte své heslo",
          "Wprowadź hasło, aby kontynuować"],
    736: ["Invalid password", "Mot de passe non valide", "Ungültiges Passwort ", "Ongeldig wachtwoord ",
          "Contraseña invalida", "Password non valida", "Senha inválida", "Neplatné heslo",
          "Nieprawidłowe hasło"],
    737: ["Successfull", "Succès", "Erfolgreich ", "Succesvol ", "Exitosa", "Riuscito", "Bem sucedido",
          "Úspěšný", "Odnoszący sukcesy"],
    738: ["Failed", "Échec", "Gescheitert ", "mislukt ", "Fallida", "fallito", "Fracassada",
          "Nepodařilo se", "Przegrany"],
    739: ["Downloading", "Téléchargement de", "wird heruntergeladen ", "downloaden ", "Descargando ",
          "Download", "Baixando", "Stahování", "Ściąganie"],
    740: ["Uncompress", "Décompresse", "Dekomprimieren ", "Uitpakken ", "descomprimir ", "Decomprimere",
          "Descompactar", "Dekomprimovat", "Rozpakuj"],
    758: ["Default", "Par défaut"],
    759: ["Custom", "Personnalisée"],
}


def build():
    lines = []
    for row in range(ROWS):
        fields = list(TEXTS.get(row, []))
        fields += [""] * (LANGUAGES - len(fields))
        assert len(fields) == LANGUAGES
        for field in fields:
            assert "~" not in field and "\r" not in field and "\n" not in field
        lines.append("~".join(fields) + "\r\n")
    return "".join(lines).encode("utf-16-le")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "resources", "translation.csv")
    with open(out, "wb") as f:
        f.write(b"\xff\xfe" + build())


if __name__ == "__main__":
    main()
