function restore = verbose_scope(verbose)
% VERBOSE_SCOPE  Sets ARVEL_VERBOSE, which the plug-in reads on each call,
%   to '1' or '0' as VERBOSE asks, until RESTORE (an onCleanup) is
%   cleared, when it gets back its earlier value, on return, error or
%   Ctrl-C alike. An empty VERBOSE leaves the variable as it is.
  if isempty(verbose)
    restore = [];
    return;
  end
  old = getenv('ARVEL_VERBOSE');
  setenv('ARVEL_VERBOSE', char('0' + verbose));
  restore = onCleanup(@() setenv('ARVEL_VERBOSE', old));
end
