function test_package(tarball, reference, root, part)
% TEST_PACKAGE  The Octave package, installed as a user installs it.
%   TEST_PACKAGE(TARBALL, REFERENCE) installs TARBALL with pkg into a fresh
%   temporary prefix, with package lists of its own there, so that no
%   package list of the user or of the system is read or written. It loads
%   the package and checks that the toolbox functions and the internal
%   functions come from the installed tree; runs the tests inside them
%   there; compares the values of a table of calls, bit for bit, with the
%   module in the folder REFERENCE (build/octave); then uninstalls the
%   package and checks that its files are gone. Needs the folder of this
%   file on the path. Exits with status 1 on failure.
%
%   TEST_PACKAGE(TARBALL, REFERENCE, ROOT, PART) does one part of that in
%   the prefix ROOT, in a session of its own: 'install' (into a fresh ROOT,
%   with the check of where the functions come from), then 'selftests' and
%   'values', which can run side by side, then 'uninstall', which also
%   removes ROOT.
  if nargin < 4
    root = tempname();
    parts = {'install', 'selftests', 'values', 'uninstall'};
  else
    parts = {part};
  end
  ok = true;
  unwind_protect
    for i = 1:numel(parts)
      ok = run_part(parts{i}, tarball, reference, root) && ok;
    end
  unwind_protect_cleanup
    % The whole run leaves nothing behind, whatever failed.
    if numel(parts) > 1 && exist(root, 'dir')
      confirm_recursive_rmdir(false, 'local');
      rmdir(root, 's');
    end
  end_unwind_protect
  if ok
    printf('package %s: %s passed\n', tarball, strjoin(parts, ', '));
  end
  exit(~ok);
end

function ok = run_part(part, tarball, reference, root)
  if strcmp(part, 'install')
    if exist(root, 'dir')
      confirm_recursive_rmdir(false, 'local');
      rmdir(root, 's');
    end
    mkdir(root);
  end
  % The package's own prefix and lists, in every session.
  pkg('prefix', fullfile(root, 'share'), fullfile(root, 'lib'));
  pkg('local_list', fullfile(root, 'local_packages'));
  pkg('global_list', fullfile(root, 'global_packages'));
  ok = false;
  switch part
    case 'install'
      pkg('install', '-local', tarball);
      pkg('load', 'arvel');
      ok = comes_from(root, {'entkl', 'mikl', 'miksg', 'cmiksg', 'teksg', ...
                             'entkl_internal', 'mikl_internal', ...
                             'miksg_internal', 'cmiksg_internal', ...
                             'teksg_internal', 'arvel_demo'});
    case 'selftests'
      pkg('load', 'arvel');
      ok = selftests({'entkl', 'mikl', 'miksg', 'cmiksg', 'teksg'});
    case 'values'
      pkg('load', 'arvel');
      installed = values();
      pkg('unload', 'arvel');

      addpath(reference);
      ok = comes_from(reference, {'entkl_internal', 'mikl_internal', ...
                                  'miksg_internal', 'cmiksg_internal', ...
                                  'teksg_internal'});
      built = values();
      rmpath(reference);
      same = arrayfun(@(a, b) isequal(typecast(a, 'uint64'), ...
                                      typecast(b, 'uint64')), installed, built);
      for i = find(~same)
        printf('FAIL value %d: installed %.17g, built %.17g\n', i, ...
               installed(i), built(i));
      end
      printf('%d of %d values of the installed module equal the built one''s\n', ...
             sum(same), numel(same));
      ok = all(same) && ok;
    case 'uninstall'
      unwind_protect
        info = pkg('list', 'arvel');
        if isempty(info)
          printf('FAIL: arvel is not installed in %s\n', root);
        else
          folders = {info{1}.dir, info{1}.archprefix};
          pkg('uninstall', '-local', 'arvel');
          left = folders(cellfun(@(f) exist(f, 'dir') == 7, folders));
          ok = isempty(left) && isempty(pkg('list'));
          if ~ok
            printf('FAIL after pkg uninstall: %s\n', strjoin(left, ' '));
          end
        end
      unwind_protect_cleanup
        confirm_recursive_rmdir(false, 'local');
        rmdir(root, 's');
      end_unwind_protect
    otherwise
      error('test_package: no part "%s"', part);
  end
end

% True if every function of NAMES is found under the folder ROOT.
function ok = comes_from(root, names)
  ok = true;
  for i = 1:numel(names)
    file = which(names{i});
    if ~strncmp(file, root, numel(root))
      printf('FAIL %s is %s, not under %s\n', names{i}, file, root);
      ok = false;
    end
  end
end

% The estimates of a table of calls of the internal functions: samples in
% one to three dimensions, duplicates, neighbour orders 1 to 4; transfer
% entropies at three delays, of two trials with a condition.
function v = values()
  X = U(500, 3, 21);
  Y = U(500, 3, 22);
  W = round(8 * X(:, 1:2));
  clear entkl_internal mikl_internal miksg_internal cmiksg_internal teksg_internal;  % the module of the current path
  v = [entkl_internal(X(:, 1)), entkl_internal(X(:, 1:2), 2), ...
       entkl_internal(X, 4), entkl_internal(W, 3), ...
       mikl_internal(X(:, 1), Y(:, 1)), mikl_internal(X(:, 1:2), Y(:, 1:2), 3), ...
       mikl_internal(X, X + Y / 10, 2), mikl_internal(W, Y(:, 1:2)), ...
       miksg_internal(X(:, 1), Y), miksg_internal(W, Y(:, 1), 4), ...
       cmiksg_internal(X(:, 1), Y(:, 1), X(:, 2:3)), cmiksg_internal(W, Y(:, 2), X(:, 3), 2), ...
       teksg_internal(X(:, 1:2), Y(:, 1), X(:, 3), 4, [2 1 1 2 3 1 1 0], 1:3, [200 300])];
end
