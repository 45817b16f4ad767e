# Run by cpack once the .deb is made. CPack gives each member of the .deb's
# ar archive the mode its file got from the umask of the one who builds;
# dpkg-deb writes 0644 whatever it is. The same here, so that the umask does
# not change the package's bytes. Perl is there wherever dpkg-shlibdeps is.
set(set_modes [=[
open(my $deb, '+<:raw', $ARGV[0]) or die "$ARGV[0]: $!\n";
my $bytes = do { local $/; <$deb> };
substr($bytes, 0, 8) eq "!<arch>\n" or die "$ARGV[0]: not an ar archive\n";
for (my $at = 8; $at + 60 <= length $bytes;) {
  substr($bytes, $at + 40, 8) = sprintf('%-8s', '100644');
  my $size = substr($bytes, $at + 48, 10) + 0;
  $at += 60 + $size + $size % 2;
}
seek($deb, 0, 0) or die "$ARGV[0]: $!\n";
print $deb $bytes or die "$ARGV[0]: $!\n";
close $deb or die "$ARGV[0]: $!\n";
]=])
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "[.]deb$")
    execute_process(COMMAND perl -e "${set_modes}" "${package}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "could not set the modes of the members of ${package}")
    endif()
  endif()
endforeach()
