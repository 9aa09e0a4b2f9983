function S = surrogate_summary(value, null, seed, shuffle)
% SURROGATE_SUMMARY  The struct S of a surrogate test: the estimates VALUE
%   (1 x U, one a column of NULL) against the B x U estimates NULL of their
%   surrogates, with the SEED and the name of the SHUFFLE they came from.
%   p, nullMean, nullStd and z are 1 x U, each from its column of NULL.
  B = size(null, 1);
  above = sum(bsxfun(@ge, null, value), 1);  % a NaN is not above
  p = (1 + above) / (1 + B);
  p(isnan(value)) = NaN;
  S = struct('p', p, 'null', null, 'nullMean', mean(null, 1), ...
             'nullStd', std(null, 0, 1), 'z', [], 'B', B, 'seed', seed, ...
             'shuffle', shuffle);
  S.z = (value - S.nullMean) ./ S.nullStd;
  if B < 2
    S.z(:) = NaN;  % no spread of one null value
  end
end
