# Shared by the steps that fetch from Debian's archive: the mirror and the
# cache folder. Sourced, not run.

# The mirror of this machine's own Debian sources: the URI that serves its
# release (not the security archive). Asks apt, which reads both source
# formats; fails with a message where no such source exists.
arvel_debian_mirror() {
  local codename uri
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  if [ -z "$codename" ]; then
    echo "no VERSION_CODENAME in /etc/os-release: not a Debian system?" >&2
    return 1
  fi
  # apt names a source's release only once it holds the source's lists.
  local try sudo=
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  for try in 1 2; do
    uri=$(apt-get indextargets --format '$(CODENAME) $(REPO_URI)' 2>/dev/null |
          awk -v c="$codename" '$1 == c { print $2; exit }')
    [ -n "$uri" ] || [ $try -eq 2 ] || $sudo apt-get update -q > /dev/null 2>&1
  done
  if [ -z "$uri" ]; then
    echo "no apt source of this machine serves Debian '$codename'" \
         "(after apt-get update)" >&2
    return 1
  fi
  echo "${uri%/}"
}

# Where fetched releases and the Debian 13 system are kept between runs,
# outside the clone.
arvel_cache_dir() {
  if [ -n "${ARVEL_CACHE_DIR:-}" ]; then
    echo "$ARVEL_CACHE_DIR"
  elif [ -n "${XDG_CACHE_HOME:-}" ]; then
    echo "$XDG_CACHE_HOME/arvel"
  elif [ -n "${HOME:-}" ]; then
    echo "$HOME/.cache/arvel"
  else
    echo /var/cache/arvel
  fi
}
