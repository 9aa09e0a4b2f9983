function [value, null] = given_permutations(name, args, n, rows)
% GIVEN_PERMUTATIONS  surrogates_internal(NAME, ARGS{:}), whose last
%   argument is the 'Surrogates' option's matrix of permutations of the N
%   rows that a surrogate shuffles (ROWS names them in the message, 'n' or
%   'N'). The plug-in checks that the columns are permutations; its report
%   is given again naming the option, with N. Where there are no rows
%   (N = 0), the plug-in's report about the samples stands.
  message = sprintf(['%s: option ''Surrogates'' must be an %s x B matrix, ' ...
                     'each column a permutation of 1:%s (%s = %d)'], ...
                    name, rows, rows, rows, n);
  if n > 0 && size(args{end}, 1) ~= n
    error(message);
  end
  try
    [value, null] = surrogates_internal(name, args{:});
  catch e
    if ~isempty(strfind(e.message, 'Permutations must be'))
      error(message);
    end
    rethrow(e);
  end
end
