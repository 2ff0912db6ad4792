# Sourced by the scripts: the Python that pelmor is installed into.  $PYTHON
# when set; else the checkout's virtual environment .venv when scripts/setup.sh
# made one (the system Python takes no packages); else python3.
pelmor_python() {
  if [ -n "${PYTHON:-}" ]; then
    echo "$PYTHON"
  elif [ -x .venv/bin/python ]; then
    echo "$PWD/.venv/bin/python"
  else
    echo python3
  fi
}
