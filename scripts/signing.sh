# Sourced by the scripts: the operator's side of a signed manifest, with Debian's minisign, and the warning
# for a build that trusts any manifest.

# make_signing_key FOLDER: a minisign key pair without a password in FOLDER (minisign.key, minisign.pub),
# made once and kept, like the demo's CA: a launcher built for the demo trusts exactly this key.
make_signing_key() {
    local folder=$1
    [ -f "$folder/minisign.key" ] && [ -f "$folder/minisign.pub" ] && return 0
    mkdir -p "$folder"
    minisign -G -W -f -p "$folder/minisign.pub" -s "$folder/minisign.key" >/dev/null
}

# public_key FOLDER: the key pair's public key, the "RW..." line that QEL_MANIFEST_PUBLIC_KEY takes.
public_key() {
    sed -n 2p "$1/minisign.pub"
}

# sign_manifest FOLDER FILE: signs FILE with the key pair in FOLDER, writing FILE.minisig.
sign_manifest() {
    minisign -S -s "$1/minisign.key" -m "$2" >/dev/null
}

# warn_if_unsigned BUILD_FOLDER SCRIPT: when the build pins no key, says so on standard error, with the
# command that runs SCRIPT again with a key. The words are those of cmake/public_keys.cmake's warning.
warn_if_unsigned() {
    if ! grep -q '^QEL_MANIFEST_PUBLIC_KEY:STRING=.' "$1/CMakeCache.txt" 2>/dev/null; then
        {
            echo "Warning: QEL_MANIFEST_PUBLIC_KEY is empty: this build trusts any manifest its server serves."
            echo "To pin your key, give the second line of the .pub file that minisign -G makes (sed -n 2p qel.pub):"
            echo "  QEL_MANIFEST_PUBLIC_KEY=RW... $2"
        } >&2
    fi
}
