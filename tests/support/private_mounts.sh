# Sourced first, before anything else runs, by the scripts that mount small file systems of their
# own: runs the script again in a mount namespace of its own (root directly, anyone else through a
# user namespace), so its mounts are private to it and go with it. Where no namespace can be made
# the script ends there: failing, or passing as skipped when it set private_mounts_may_skip=1.
if [ -z "${VELDMIX_PRIVATE_MOUNTS:-}" ]; then
  if [ "$(id -u)" = 0 ]; then ns=(unshare --mount --propagation private); else ns=(unshare --map-root-user --mount); fi
  # Tried first: once exec'd, a refused unshare would end the script with only its own words.
  if "${ns[@]}" true 2>/dev/null; then
    VELDMIX_PRIVATE_MOUNTS=1 exec "${ns[@]}" bash "$0" "$@"
  fi
  if [ "${private_mounts_may_skip:-0}" = 1 ]; then
    echo "$(basename "$0" .sh): SKIP: no mount namespace could be made (unshare)"
    exit 0
  fi
  echo "$(basename "$0" .sh): FAIL: no mount namespace could be made (unshare)" >&2
  exit 1
fi
